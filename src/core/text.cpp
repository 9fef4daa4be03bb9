#include "core/text.h"

void copyText(char* dst, int cap, const char* src) {
    if (cap <= 0) return;
    int n = 0;
    if (src)
        while (n < cap - 1 && src[n]) { dst[n] = src[n]; n++; }
    dst[n] = 0;
}
