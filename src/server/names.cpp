#include "server/names.h"

#include <cstdlib>

#include <utf8proc.h>

namespace {

const utf8proc_option_t kNfc = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
const utf8proc_option_t kKey =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);

// Unicode's White_Space property; utf8proc has no query for it, and the
// set has not changed since Unicode 6.
const utf8proc_int32_t kWhiteSpace[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680, 0x2000,
    0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
    0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool isWhiteSpace(utf8proc_int32_t cp) {
    for (utf8proc_int32_t w : kWhiteSpace)
        if (cp == w) return true;
    return false;
}

// Characters that show nothing or move the text around them: a name made
// of them looks like another one.
bool isInvisible(utf8proc_int32_t cp) {
    switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
        return true;
    default:
        return false;
    }
}

bool mapName(const std::string& name, utf8proc_option_t options, std::string& out) {
    out.clear();
    utf8proc_uint8_t* mapped = nullptr;
    utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                                      static_cast<utf8proc_ssize_t>(name.size()), &mapped, options);
    if (n < 0) return false;   // nothing allocated on failure
    bool ok = true;
    try {
        out.assign(reinterpret_cast<const char*>(mapped), static_cast<size_t>(n));
    } catch (...) {
        ok = false;
    }
    free(mapped);
    return ok;
}

}  // namespace

bool nameNfc(const std::string& name, std::string& out) {
    return mapName(name, kNfc, out);
}

bool nameKey(const std::string& name, std::string& out) {
    return mapName(name, kKey, out);
}

const char* nameProblem(const std::string& name) {
    const utf8proc_uint8_t* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(name.size());
    utf8proc_int32_t first = -1, last = -1;
    bool invisible = false;
    while (left > 0) {
        utf8proc_int32_t cp = -1;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0 || cp < 0) return "Username must be valid UTF-8";
        if (first < 0) first = cp;
        last = cp;
        if (isInvisible(cp)) invisible = true;
        p += n;
        left -= n;
    }
    if (first < 0) return "Username must be 1 to 32 bytes long";
    if (isWhiteSpace(first) || isWhiteSpace(last))
        return "Username may not start or end with a space";
    if (invisible) return "Username may not contain invisible or control characters";
    // NFC can lengthen a few characters (U+0958 and the like).
    std::string nfc;
    if (!nameNfc(name, nfc)) return "Username must be valid UTF-8";
    if (nfc.size() > kMaxNameBytes) return "Username must be 1 to 32 bytes long";
    // The server's own notices come under this name; nobody may pose as it.
    std::string key, reserved;
    if (nameKey(nfc, key) && nameKey(kServerSpeaker, reserved) && key == reserved) return kNameReservedProblem;
    return nullptr;
}
