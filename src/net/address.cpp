#include "net/address.h"

#include <cstdlib>
#include <cstring>

static const int kMaxPort = 65535;

static bool parsePort(const std::string& text, int& port) {
    // The port must be digits only, at most five of them, so strtol cannot overflow and any sign,
    // blank or trailing text is refused. "0" and "65536" pass this check but fail the range test
    // below.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    long v = strtol(text.c_str(), nullptr, 10);
    if (v < 1 || v > kMaxPort) return false;
    port = (int)v;
    return true;
}

// Letters, digits and the few marks host names and IPv4 literals use; no
// blanks or controls, which no resolver would take anyway.
static bool plainHost(const std::string& host) {
    if (host.empty()) return false;
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_'))
            return false;
    return true;
}

bool parseServerAddress(const char* text, int defaultPort, int defaultTlsPort, ServerAddress& out) {
    if (!text) return false;
    std::string s = text;
    bool tls = s.compare(0, sizeof kTlsScheme - 1, kTlsScheme) == 0;
    if (tls) s.erase(0, sizeof kTlsScheme - 1);
    // The split happens at the first colon. So "host:80:90" gives the port text "80:90", which
    // parsePort refuses, and "host:" gives an empty port, which the next lines refuse.
    size_t colon = s.find(':');
    std::string host = s.substr(0, colon), port;
    if (colon != std::string::npos) {
        port = s.substr(colon + 1);
        if (port.empty()) return false;
    }
    if (!plainHost(host)) return false;
    int p = tls ? defaultTlsPort : defaultPort;
    if (!port.empty() && !parsePort(port, p)) return false;
    out.host = host;
    out.port = p;
    out.tls = tls;
    return true;
}

std::string serverAddressText(const ServerAddress& a) {
    return (a.tls ? kTlsScheme : "") + a.host + ":" + std::to_string(a.port);
}

bool sameServer(const ServerAddress& a, const ServerAddress& b) {
    return a.host == b.host && a.port == b.port && a.tls == b.tls;
}
