/*
 * Turns moderators' words into stored sanctions and applies stored ones to a player signing in.
 * Durations are a count and a one-letter unit. Address targets are stored as "NETWORK/PREFIX" with
 * the host bits cleared, and addressInTarget reads that form back and masks the client's address
 * with the same prefix, so the two functions must agree on it. IPv4-mapped IPv6 addresses count as
 * IPv4 on both sides. readStanding folds the store's active sanctions for a name key and an
 * address into one Standing, then adds the role.
 */
#include "server/moderation.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "server/limits.h"
#include "server/names.h"

namespace {

struct DurationUnit {
    char suffix;
    long long seconds;
};
// Matched against the text's last character only; each unit's seconds also bound the count through
// kMaxDurationSec / unit.
const DurationUnit kDurationUnits[] = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 24 * 3600}};
// Nine digits keep the count under 10^9 while it is built, so the running n * 10 stays far inside
// long long; parseDuration's length check adds one character for the unit.
const size_t kMaxDurationDigits = 9;

const int kIpv4Bits = 32;
const int kIpv6Bits = 128;

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) becomes its IPv4 address, so the same host compares
// alike however it arrived and an IPv4 prefix applies to it.
asio::ip::address plainAddress(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

// The address's bytes with everything past prefix bits cleared.
std::vector<unsigned char> maskedBytes(const asio::ip::address& a, int prefix) {
    std::vector<unsigned char> b;
    if (a.is_v4()) {
        auto v = a.to_v4().to_bytes();
        b.assign(v.begin(), v.end());
    } else {
        auto v = a.to_v6().to_bytes();
        b.assign(v.begin(), v.end());
    }
    for (size_t i = 0; i < b.size(); i++) {
        int keep = prefix - static_cast<int>(i) * 8;
        if (keep >= 8) continue;
        b[i] = keep <= 0 ? 0 : static_cast<unsigned char>(b[i] & (0xff << (8 - keep)));
    }
    return b;
}

// maskedBytes yields 4 or 16 bytes, so anything not 4 long is taken as IPv6.
asio::ip::address fromBytes(const std::vector<unsigned char>& b) {
    if (b.size() == 4) {
        asio::ip::address_v4::bytes_type v;
        std::copy(b.begin(), b.end(), v.begin());
        return asio::ip::address_v4(v);
    }
    asio::ip::address_v6::bytes_type v;
    std::copy(b.begin(), b.end(), v.begin());
    return asio::ip::address_v6(v);
}

}  // namespace

// "90m" gives unit 60, count 90, seconds 5400. A text is 2 to 10 characters, all digits but the
// unit, so a sign, a space or a count of zero is refused.
bool parseDuration(const std::string& text, long long& seconds) {
    if (text.size() < 2 || text.size() > kMaxDurationDigits + 1) return false;
    long long unit = 0;
    for (const DurationUnit& u : kDurationUnits)
        if (text.back() == u.suffix) unit = u.seconds;
    if (unit == 0) return false;
    long long n = 0;
    for (size_t i = 0; i + 1 < text.size(); i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        n = n * 10 + (text[i] - '0');
    }
    // Comparing with kMaxDurationSec / unit instead of n * unit keeps the product from
    // overflowing; "3651d" has 3651 over 3650 and fails.
    if (n <= 0 || n > kMaxDurationSec / unit) return false;
    seconds = n * unit;
    return true;
}

// Only the first and last characters are looked at: "5x" looks like a duration here and still
// fails parseDuration, while "5" and "x5m" do not.
bool looksLikeDuration(const std::string& text) {
    if (text.size() < 2 || text[0] < '0' || text[0] > '9') return false;
    char last = text.back();
    return last < '0' || last > '9';
}

bool looksLikeAddress(const std::string& text) {
    if (text.empty()) return false;
    if (text.find(':') != std::string::npos) return true;
    std::string head = text.substr(0, text.find('/'));
    if (head.empty()) return false;
    for (char c : head)
        if ((c < '0' || c > '9') && c != '.') return false;
    return true;
}

bool parseAddressTarget(const std::string& text, std::string& target, std::string& error) {
    size_t slash = text.find('/');
    std::string host = text.substr(0, slash);
    std::error_code ec;
    asio::ip::address a = asio::ip::make_address(host, ec);
    // A scope suffix ("%eth0") is refused even where make_address accepts it, so stored targets
    // are plain addresses.
    if (ec || host.find('%') != std::string::npos) {
        error = "not an IPv4 or IPv6 address: \"" + text + "\"";
        return false;
    }
    a = plainAddress(a);
    int bits = a.is_v4() ? kIpv4Bits : kIpv6Bits;
    int prefix = bits;
    if (slash != std::string::npos) {
        std::string p = text.substr(slash + 1);
        char* end = nullptr;
        // The prefix is at most three characters and strtol must read all of it; an empty one
        // gives -1 and fails, and "8x" fails through end.
        long v = p.empty() || p.size() > 3 ? -1 : strtol(p.c_str(), &end, 10);
        if (v < 0 || (end && *end) || v > bits) {
            error = "bad prefix in \"" + text + "\": 0 to " + std::to_string(bits) + " bits";
            return false;
        }
        prefix = static_cast<int>(v);
    }
    // Host bits cleared and the prefix always written: "2001:db8::1/32" becomes "2001:db8::/32",
    // and a single address gets "/32" or "/128".
    target = fromBytes(maskedBytes(a, prefix)).to_string() + "/" + std::to_string(prefix);
    return true;
}

// Reads the form parseAddressTarget writes; a target with no "/" or an unparsable network matches
// nothing, and atoi takes the prefix as it is.
bool addressInTarget(const asio::ip::address& address, const std::string& target) {
    size_t slash = target.find('/');
    if (slash == std::string::npos) return false;
    std::error_code ec;
    asio::ip::address n = asio::ip::make_address(target.substr(0, slash), ec);
    if (ec) return false;
    int prefix = atoi(target.c_str() + slash + 1);
    asio::ip::address a = plainAddress(address);
    if (a.is_v4() != n.is_v4()) return false;
    return maskedBytes(a, prefix) == maskedBytes(n, prefix);
}

long long nowUnix() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// gmtime_r gives UTC; 32 bytes hold the 16 characters of "YYYY-MM-DD HH:MM" and the NUL.
std::string untilText(long long endsAt) {
    if (endsAt == kForGood) return "";
    time_t t = static_cast<time_t>(endsAt);
    tm utc = {};
    gmtime_r(&t, &utc);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &utc);
    return buf;
}

StoreStatus readStanding(Store& s, const std::string& name, const std::string& address, Standing& out) {
    // Reset first, so a store failure returns a Standing that is not banned, not muted and not a
    // moderator.
    out = Standing();
    std::string key;
    // A name that is not valid UTF-8 is looked up as given rather than by its key.
    if (!nameKey(name, key)) key = name;
    std::error_code ec;
    // An address that does not parse leaves ec set, so only name bans can hit.
    asio::ip::address a = asio::ip::make_address(address, ec);
    std::vector<StoreSanction> active;
    StoreStatus st = storeActiveSanctions(s, nowUnix(), active);
    if (st != kStoreOk) return st;
    for (const StoreSanction& x : active) {
        bool hit = (x.kind == kSanctionBanName && x.target == key) ||
                   (x.kind == kSanctionBanAddress && !ec && addressInTarget(a, x.target));
        // Of two bans, the one that lasts longer is told.
        if (hit && (!out.banned || x.endsAt == kForGood || (out.banEnds != kForGood && x.endsAt > out.banEnds))) {
            // A ban replaces the kept one when it is for good, or when it is timed and ends later
            // than a timed one kept; the reason goes with the ban kept.
            out.banned = true;
            out.reason = x.reason;
            out.banEnds = x.endsAt;
        }
        // Of several mutes, the last in the store's order is the one kept.
        if (x.kind == kSanctionMute && x.target == key) out.muteEnds = x.endsAt;
    }
    std::string role;
    st = storeRoleOf(s, key, role);
    // The role is read even when no sanction applies, and its status is what the call returns.
    out.moderator = role == kRoleModerator;
    return st;
}

// Bytes below 0x20 and 0x7f become spaces so the text stays on one line; bytes from 0x80 up are
// kept, so UTF-8 reaches the cut to most bytes intact.
std::string cleanText(const std::string& text, size_t most) {
    std::string out;
    for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    cutUtf8(out, most);
    return out;
}
