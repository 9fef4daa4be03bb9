/*
 * Three ways to pass text on: a bounded copy into a fixed buffer, a copy with its control bytes
 * dropped, and a copy with control bytes, C1 controls and backslashes written as escapes.
 */
#include "core/text.h"

#include <cstdio>

namespace {

const unsigned char kFirstPrintable = 0x20;
const unsigned char kDelete = 0x7F;
// U+0080..U+009F in UTF-8: this lead byte, then 0x80..0x9F.
const unsigned char kC1Lead = 0xC2;
const unsigned char kC1First = 0x80;
const unsigned char kC1Last = 0x9F;
const size_t kEscapeCap = 8;

}  // namespace

void copyText(char* dst, int cap, const char* src) {
    if (cap <= 0) return;
    int n = 0;
    if (src)
        while (n < cap - 1 && src[n]) { dst[n] = src[n]; n++; }
    // n stops at cap - 1 at most, so the terminator always fits; a null src leaves the terminator
    // alone.
    dst[n] = 0;
}

std::string printableText(const char* text) {
    std::string out;
    if (!text) return out;
    for (const char* p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= kFirstPrintable && c != kDelete) out += *p;
    }
    return out;
}

std::string consoleText(const char* text) {
    std::string out;
    if (!text) return out;
    char esc[kEscapeCap];
    for (const char* p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        // p[1] is at worst the terminating NUL, which lies in no C1 range, so this lookahead never
        // reads past the end.
        unsigned char next = static_cast<unsigned char>(p[1]);
        if (c < kFirstPrintable || c == kDelete) {
            // A tab (0x09) becomes \x09; the eight-byte esc holds its four characters and the NUL.
            snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else if (c == kC1Lead && next >= kC1First && next <= kC1Last) {
            snprintf(esc, sizeof esc, "\\u%04x", next);
            out += esc;
            p++;
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += *p;
        }
    }
    return out;
}
