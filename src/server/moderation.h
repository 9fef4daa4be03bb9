// Moderation's words and rules, apart from the server's loop: durations
// ("30m"), ban targets (a name, an address or a prefix), the times shown to
// players, and what the store says of one player at sign-in.
#pragma once

#include <string>
#include <vector>

#include <asio/ip/address.hpp>

#include "server/store.h"

// Who a command from the control socket is issued by.
const char kOperatorIssuer[] = "operator";
const char kRoleModerator[] = "moderator";
const char kRolePlayer[] = "player";

// The longest ban or mute a duration may ask for: longer is for good.
const long long kMaxDurationSec = 3650LL * 24 * 3600;
// Reasons and said texts are cut to this many bytes.
const size_t kMaxReasonBytes = 200;

// "45s", "30m", "2h", "7d": seconds; false for anything else (no unit, zero,
// over kMaxDurationSec).
bool parseDuration(const std::string& text, long long& seconds);
// Whether text looks like a duration rather than the first word of a reason.
bool looksLikeDuration(const std::string& text);

// An IPv4 or IPv6 address, with an optional "/PREFIX", as the stored target
// "ADDRESS/PREFIX" (the network's first address, the prefix always written).
// False with the reason when text is not one; a name never parses.
bool parseAddressTarget(const std::string& text, std::string& target, std::string& error);
// Whether text is meant as an address: a colon, or digits and dots before any "/".
bool looksLikeAddress(const std::string& text);
// Whether the connection's address is inside the stored target; an
// IPv4-mapped IPv6 address counts as its IPv4 one.
bool addressInTarget(const asio::ip::address& a, const std::string& target);

long long nowUnix();
// "YYYY-MM-DD HH:MM", UTC; "" for kForGood.
std::string untilText(long long endsAt);

// What the store says of one player signing in.
struct Standing {
    bool banned = false;
    std::string reason;           // of the ban
    long long banEnds = kForGood;
    long long muteEnds = -1;      // -1: not muted
    bool moderator = false;
};

// The ban by name or address, the mute and the role of the account whose
// stored name is name, connecting from address.
StoreStatus readStanding(Store& s, const std::string& name, const std::string& address, Standing& out);

// A text that goes in a player's line: one line, bounded.
std::string cleanText(const std::string& text, size_t most);
