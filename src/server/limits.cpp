/*
 * Pure rules for what one host may use. connectionCap sizes the global cap, addressKeys turns a
 * peer into the keys it counts under, and keyAtCap and rateTakeAll check those keys against counts
 * and buckets the caller keeps. cutUtf8 trims text.
 */
#include "server/limits.h"

#include <algorithm>

// With fileLimit 1024: asked 0 or 2000 gives 960, asked 100 gives 100; fileLimit 10 gives 1.
long connectionCap(long fileLimit, long asked) {
    long fits = std::max(1L, fileLimit - kReservedDescriptors);
    return asked > 0 ? std::min(asked, fits) : fits;
}

namespace {

const int kBitsPerByte = 8;
const int kHostPrefixBits = 64;
const int kHomePrefixBits = 56;   // counted with kShare56
const int kSitePrefixBits = 48;   // counted with kShare48

bool isIpv4(const asio::ip::address& a) { return a.is_v4() || a.to_v6().is_v4_mapped(); }

std::string ipv4Text(const asio::ip::address& a) {
    if (a.is_v4()) return a.to_string();
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
}

// "2001:db8:1:200::/56": the first `bits` bits, whole bytes only.
std::string prefixKey(const asio::ip::address_v6& v6, int bits) {
    asio::ip::address_v6::bytes_type b = v6.to_bytes();
    // Zeroes every byte from bits/8 on; 64 keeps the first eight bytes.
    for (size_t i = static_cast<size_t>(bits / kBitsPerByte); i < b.size(); i++) b[i] = 0;
    return asio::ip::address_v6(b).to_string() + "/" + std::to_string(bits);
}

}  // namespace

std::string addressKey(const asio::ip::address& a) {
    if (isIpv4(a)) return ipv4Text(a);
    return prefixKey(a.to_v6(), kHostPrefixBits);
}

AddressKeys addressKeys(const asio::ip::address& a) {
    // IPv4 gives one key with share 1; IPv6 gives three, finest first.
    if (isIpv4(a)) return {{ipv4Text(a), 1}};
    asio::ip::address_v6 v6 = a.to_v6();
    return {{prefixKey(v6, kHostPrefixBits), 1},
            {prefixKey(v6, kHomePrefixBits), kShare56},
            {prefixKey(v6, kSitePrefixBits), kShare48}};
}

const AddressKey* keyAtCap(const std::map<std::string, int>& open, const AddressKeys& keys, int perAddress) {
    for (const AddressKey& k : keys) {
        auto it = open.find(k.key);
        // Widened so perAddress times share cannot overflow; perAddress 8 fills a /48 at 128.
        if (it != open.end() && static_cast<long long>(it->second) >= static_cast<long long>(perAddress) * k.share)
            return &k;
    }
    return nullptr;
}

bool rateTake(RateBucket& b, double rate, double burst, LimitTime now) {
    if (b.tokens < 0) {
        b.tokens = burst;
    } else {
        double secs = std::chrono::duration<double>(now - b.last).count();
        // rate 5 and burst 20: 3 tokens half a second later become 5.5, never above 20.
        b.tokens = std::min(burst, b.tokens + secs * rate);
    }
    b.last = now;
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
}

const AddressKey* rateTakeAll(std::map<std::string, RateBucket>& buckets, const AddressKeys& keys, double rate,
                              double burst, LimitTime now) {
    for (const AddressKey& k : keys)
        if (!rateTake(buckets[k.key], rate * k.share, burst * k.share, now)) return &k;
    return nullptr;
}

void cutUtf8(std::string& text, size_t max) {
    if (text.size() <= max) return;
    size_t cut = max;
    // Back over continuation bytes to the lead byte, which goes too.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut--;
    text.resize(cut);
}
