#include "server/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "server/limits.h"

const char* const kLogFormatName[kLogFormatCount] = {"text", "json"};

namespace {

const char kTag[] = "Server";
LogFormat logFormat = kLogText;

// UTC to the millisecond, as ISO 8601 has it.
std::string isoTime(std::chrono::system_clock::time_point t) {
    time_t secs = std::chrono::system_clock::to_time_t(t);
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
    if (ms < 0) ms += 1000;
    tm utc = {};
    gmtime_r(&secs, &utc);
    char buf[64];
    size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
    snprintf(buf + n, sizeof buf - n, ".%03ldZ", ms);
    return buf;
}

void emit(FILE* f, bool error, const char* fmt, va_list ap) {
    char body[1024];
    vsnprintf(body, sizeof body, fmt, ap);
    std::string line = logLine(logFormat, error, body, std::chrono::system_clock::now());
    // One call per line keeps lines from worker threads whole.
    fprintf(f, "%s\n", line.c_str());
    fflush(f);
}

const size_t kPrintableBytes = 64;   // of a client's text in one line
const size_t kTagKeyBytes = 32;
const size_t kTagBytes = 4;   // enough to tell names apart in one log, too few to test guesses against

}  // namespace

void logSetFormat(LogFormat format) { logFormat = format; }

bool logFormatOf(const std::string& name, LogFormat& out) {
    for (int f = 0; f < kLogFormatCount; f++)
        if (name == kLogFormatName[f]) {
            out = static_cast<LogFormat>(f);
            return true;
        }
    return false;
}

std::string logLine(LogFormat format, bool error, const char* msg, std::chrono::system_clock::time_point time) {
    if (format == kLogText) return std::string("[") + kTag + "] " + msg;
    nlohmann::ordered_json j;
    j["time"] = isoTime(time);
    j["level"] = error ? "error" : "info";
    j["tag"] = kTag;
    j["msg"] = msg;
    // A message cut mid-character, or a client's bytes that are not UTF-8,
    // still make valid JSON.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void logInfo(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit(stdout, false, fmt, ap);
    va_end(ap);
}

void logError(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit(stderr, true, fmt, ap);
    va_end(ap);
}

std::string printable(const std::string& text) {
    std::string out;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        out += (c < 0x20 || c == 0x7f) ? '?' : ch;
    }
    // Cut where a character begins: a line ending mid-character is not UTF-8.
    if (out.size() > kPrintableBytes) {
        cutUtf8(out, kPrintableBytes);
        out += "...";
    }
    return out;
}

std::string refusedName(const std::string& name) {
    // Made once, on whichever thread logs first; C++ makes that safe.
    static const std::string key = [] {
        unsigned char k[kTagKeyBytes] = {};
        if (RAND_bytes(k, static_cast<int>(sizeof k)) != 1) return std::string();
        return std::string(reinterpret_cast<char*>(k), sizeof k);
    }();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (key.empty() || !HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &macLen) ||
        macLen < kTagBytes)
        return "unknown name";
    std::string out = "name #";
    const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < kTagBytes; i++) {
        out += hex[mac[i] >> 4];
        out += hex[mac[i] & 0xf];
    }
    return out;
}

namespace {

bool loggedLately(const LogGroup& g, LogTime now) {
    return g.lastLog != LogTime() && now - g.lastLog < std::chrono::seconds(kLogGroupGapSec);
}

}  // namespace

int logGroupTake(LogGroup& g, LogTime now) {
    g.held++;
    if (loggedLately(g, now)) return 0;
    int told = g.held;
    g.held = 0;
    g.lastLog = now;
    return told;
}

void logGroupHold(LogGroup& g) { g.held++; }

int logGroupDue(LogGroup& g, LogTime now, bool all) {
    if (g.held == 0 || (!all && loggedLately(g, now))) return 0;
    int told = g.held;
    g.held = 0;
    g.lastLog = now;
    return told;
}

bool logGroupQuiet(const LogGroup& g, LogTime now) { return g.held == 0 && !loggedLately(g, now); }
