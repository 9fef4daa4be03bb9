#include "core/text.h"

namespace {

const unsigned char kFirstPrintable = 0x20;
const unsigned char kDelete = 0x7F;

}  // namespace

void copyText(char* dst, int cap, const char* src) {
    if (cap <= 0) return;
    int n = 0;
    if (src)
        while (n < cap - 1 && src[n]) { dst[n] = src[n]; n++; }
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
