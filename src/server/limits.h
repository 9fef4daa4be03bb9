// What one host may cost the server: connection caps, per-session rates
// and the size of a chat message. Pure functions, so the rules can be
// tested without a socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>

typedef std::chrono::steady_clock::time_point LimitTime;

// Descriptors kept back from the connection cap: the database with its
// journal files, the log streams, the listening sockets, the event loop's
// own and one for an accept that is refused at once.
const long kReservedDescriptors = 64;

// The connection cap that fits under a file limit (the soft RLIMIT_NOFILE).
// asked > 0 is the operator's wish, lowered to fit; 0 means as many as fit.
// Never below 1.
long connectionCap(long fileLimit, long asked);

// The address a connection counts against: an IPv4 address (also when it
// comes mapped into IPv6), or the /64 prefix of an IPv6 address, which is
// what one subscriber usually gets.
std::string addressKey(const asio::ip::address& a);

// One of the keys a connection counts against, and how many addresses'
// worth of every cap it has.
struct AddressKey {
    std::string key;
    int share;
};
typedef std::vector<AddressKey> AddressKeys;

// Whoever holds an IPv6 /56 or /48 holds 256 or 65,536 /64s, so those
// count too: a /56 (one home's usual delegation) gets four times an
// address's caps, a /48 (a site's) sixteen times.
const int kShare56 = 4;
const int kShare48 = 16;

// The keys a connection counts against, finest first: addressKey's, then
// for IPv6 the /56 and the /48 around it.
AddressKeys addressKeys(const asio::ip::address& a);

// The first key whose open connections (counted in open by key) already
// fill perAddress times its share; nullptr when every key has room.
const AddressKey* keyAtCap(const std::map<std::string, int>& open, const AddressKeys& keys, int perAddress);

// A token bucket: `rate` events a second on average, at most `burst` at once.
struct RateBucket {
    double tokens = -1;   // below 0: not started, starts full
    LimitTime last;
};

// True and one token spent when the event is within the rate.
bool rateTake(RateBucket& b, double rate, double burst, LimitTime now);

// rateTake for each key in turn, with its share of rate and burst (buckets
// by key): nullptr when every key had a token, else the first that had
// none. The finer keys' tokens are spent by then.
const AddressKey* rateTakeAll(std::map<std::string, RateBucket>& buckets, const AddressKeys& keys, double rate,
                              double burst, LimitTime now);

// The longest chat message the server relays, which is what the game keeps.
const size_t kMaxChatBytes = 255;

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
void cutUtf8(std::string& text, size_t max);
