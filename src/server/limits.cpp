#include "server/limits.h"

#include <algorithm>

long connectionCap(long fileLimit, long asked) {
    long fits = std::max(1L, fileLimit - kReservedDescriptors);
    return asked > 0 ? std::min(asked, fits) : fits;
}

std::string addressKey(const asio::ip::address& a) {
    if (a.is_v4()) return a.to_string();
    asio::ip::address_v6 v6 = a.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    asio::ip::address_v6::bytes_type b = v6.to_bytes();
    const size_t kPrefixBytes = 8;   // a /64
    for (size_t i = kPrefixBytes; i < b.size(); i++) b[i] = 0;
    return asio::ip::address_v6(b).to_string() + "/64";
}

bool rateTake(RateBucket& b, double rate, double burst, LimitTime now) {
    if (b.tokens < 0) {
        b.tokens = burst;
    } else {
        double secs = std::chrono::duration<double>(now - b.last).count();
        b.tokens = std::min(burst, b.tokens + secs * rate);
    }
    b.last = now;
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
}

void cutUtf8(std::string& text, size_t max) {
    if (text.size() <= max) return;
    size_t cut = max;
    // Back over continuation bytes to the lead byte, which goes too.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut--;
    text.resize(cut);
}
