#include "server/log.h"

#include <cstdarg>
#include <cstdio>

namespace {

void emit(FILE* f, const char* fmt, va_list ap) {
    char body[1024];
    vsnprintf(body, sizeof body, fmt, ap);
    // One call per line keeps lines from worker threads whole.
    fprintf(f, "[Server] %s\n", body);
    fflush(f);
}

}  // namespace

void logInfo(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit(stdout, fmt, ap);
    va_end(ap);
}

void logError(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit(stderr, fmt, ap);
    va_end(ap);
}

std::string printable(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (out.size() >= 64) {
            out += "...";
            break;
        }
        unsigned char c = static_cast<unsigned char>(ch);
        out += (c < 0x20 || c == 0x7f) ? '?' : ch;
    }
    return out;
}
