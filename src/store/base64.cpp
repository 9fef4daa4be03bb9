#include "store/base64.h"

#include <new>

#include <openssl/evp.h>

static bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool base64Encode(const std::string& data, std::string& text) {
    try {
        std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
        if (n < 0) return false;
        out.resize(n);
        text.swap(out);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool base64Decode(const std::string& text, std::string& data) {
    size_t len = text.size();
    if (len % 4 != 0) return false;
    // EVP_DecodeBlock skips surrounding blanks and counts padding as zero
    // bytes, so the text is checked here and the padding taken off after.
    size_t pad = 0;
    while (pad < 2 && pad < len && text[len - 1 - pad] == '=') pad++;
    for (size_t i = 0; i < len - pad; i++)
        if (!isBase64Char(text[i])) return false;
    try {
        std::string out(len / 4 * 3 + 1, '\0');
        int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(len));
        if (n < 0 || static_cast<size_t>(n) < pad) return false;
        out.resize(n - pad);
        data.swap(out);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
