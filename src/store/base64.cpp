/*
 * Converts bytes to and from standard padded Base64. Encoding packs each group of three bytes into
 * a 24-bit value and emits four alphabet characters. Decoding reverses this through valueOf,
 * reading pad positions as zero bits and dropping one output byte per '='. Both build a local
 * string and swap it into the caller's only on success, so a refusal or a caught bad_alloc leaves
 * the output untouched.
 */
#include "store/base64.h"

#include <new>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const int kNotBase64 = -1;

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return kNotBase64;
}

}  // namespace

bool base64Encode(const std::string& data, std::string& text) {
    try {
        std::string out;
        out.reserve(4 * ((data.size() + 2) / 3));
        const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
        size_t n = data.size();
        for (size_t i = 0; i < n; i += 3) {
            unsigned long v = static_cast<unsigned long>(p[i]) << 16;
            if (i + 1 < n) v |= static_cast<unsigned long>(p[i + 1]) << 8;
            if (i + 2 < n) v |= p[i + 2];
            out += kAlphabet[(v >> 18) & 63];
            out += kAlphabet[(v >> 12) & 63];
            // A group holding only one byte has 12 real bits, so two characters carry data and two
            // are '='; the one byte 'M' encodes as "TQ==".
            out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
            out += i + 2 < n ? kAlphabet[v & 63] : '=';
        }
        text.swap(out);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Strict: whole groups of four, at most two '=' and only at the end, no
// blanks. Bits past the last whole byte are ignored, as decoders commonly do.
bool base64Decode(const std::string& text, std::string& data) {
    size_t len = text.size();
    if (len % 4 != 0) return false;
    size_t pad = 0;
    while (pad < 2 && pad < len && text[len - 1 - pad] == '=') pad++;
    try {
        std::string out;
        out.reserve(len / 4 * 3);
        for (size_t i = 0; i < len; i += 4) {
            unsigned long v = 0;
            for (size_t j = 0; j < 4; j++) {
                size_t at = i + j;
                int d = at >= len - pad ? 0 : valueOf(text[at]);
                if (d == kNotBase64) return false;
                v = (v << 6) | static_cast<unsigned long>(d);
            }
            out += static_cast<char>((v >> 16) & 0xFF);
            out += static_cast<char>((v >> 8) & 0xFF);
            out += static_cast<char>(v & 0xFF);
        }
        // Each '=' stood for a byte the encoder never had: "TQ==" decodes to three bytes, and the
        // last two are dropped to leave 'M'.
        out.resize(out.size() - pad);
        data.swap(out);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
