// The game server's wire format: one JSON object per line, with the
// envelope {"type":...,"data":{...}}.
//
// The client has no JSON parser on purpose. It reads every field with a
// text search (jsonGet), and that search, quirks included, is what the
// server's lines are written for: keys exactly as "key": with no blank
// before the colon, string values up to the first unescaped quote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/records.h"
#include "net/room_wire.h"

// RFC 8259 string escaping: quote, backslash and U+0000..U+001F escaped,
// every other byte (UTF-8 included) copied as it is.
std::string jsonEscape(const std::string& text);

// The text of a JSON string's body (no surrounding quotes) with its
// escapes decoded: \" \\ \/ \b \f \n \r \t, and \uXXXX as UTF-8, a
// surrogate pair as the one character it stands for. \u0000 gives a NUL
// byte. Every other byte, raw UTF-8 included, is copied as it is.
// Malformed escapes never stop the decoding; each is counted in *malformed
// (when given) and becomes:
//   - \u with fewer than four hex digits: U+FFFD in place of the
//     backslash, the u and the hex digits it does have;
//   - a high surrogate not followed by a \u low one, or a low surrogate on
//     its own: U+FFFD (what follows is decoded as usual);
//   - a backslash and any other byte: that byte alone;
//   - a backslash that ends the text: the backslash.
std::string jsonUnescape(const std::string& raw, int* malformed = nullptr);

// The five outgoing messages, without the line feed that send() adds.
// A null text counts as empty.
std::string msgRegister(const char* user, const char* password);
std::string msgLogin(const char* user, const char* password);
std::string msgJoinGame(const char* user);
std::string msgChat(const char* text);
// Each value with "%.2f": {"type":"move","data":{"x":1.50,...}}
std::string msgMove(float x, float y, float z, float ry);

// The lobby of rooms: join one (an empty code for "any with a free place"),
// give the place up, ask what rooms there are. solo asks for a room of one
// that matchmaking never offers. What the body owns is the server's to say,
// from the account's progress it keeps.
std::string msgRoomJoin(const char* code, bool solo = false);
std::string msgRoomLeave();
std::string msgRoomList();

// A purchase from the shop, for the server to check and keep: the good
// (a Good of core/goods.h) by its wire name. Empty, with a line on stderr,
// for a number that names no good.
std::string msgBuy(int good);

// The servers the player may choose from; answered before sign-in too.
std::string msgServerList();

// The account's progress as a progress line tells it. False, with why
// filled, when a number is missing, negative or not whole, or ak/armor is
// neither true nor false.
bool progressFrom(const std::string& line, Progress& out, std::string& why);

// Why a buy_result came out as it did; the server's words in kBuyReasonWord.
enum BuyReason {
    kBuyReasonDone = 0,
    kBuyReasonNotEnough,     // too few HIP
    kBuyReasonOwned,         // kept goods are bought once
    kBuyReasonUnavailable,   // the server's store is down: try later
    kBuyReasonBusy,          // another buy of this account is still on its way
    kBuyReasonBadItem,       // the server knows no such good
    kBuyReasonUnknown,       // a word this game does not know (a newer server's)
    kBuyReasonCount,
};
const char* const kBuyReasonWord[kBuyReasonUnknown] = {"done", "not_enough", "owned", "unavailable", "busy", "bad_item"};

struct BuyResult {
    bool ok;
    int item;                // a Good; kGoodCount when the wire name is none of ours
    int reason;              // BuyReason
};

// The answer of a buy_result line. False, with why filled, when "ok" is
// neither true nor false; an unknown reason word is kBuyReasonUnknown.
bool buyResultFrom(const std::string& line, BuyResult& out, std::string& why);

// One game server of a server_list line.
struct ServerEntry {
    std::string name;        // at most kServerNameBytes, cut on a whole UTF-8 letter
    std::string address;     // as the "Сервер" field takes it: host:port or tls://host:port
    bool tls;
    int players, rooms, roomSize;
};

// The most servers a list is read for, and the longest name kept: a list
// is drawn on one screen.
const size_t kServerListMost = 32;
const size_t kServerNameBytes = 48;

// The servers of a server_list line's "servers":[ array, at most `most`.
// An element whose address is not host[:port] or tls://host[:port], or
// whose counts are not whole numbers, is left out.
std::vector<ServerEntry> jsonServers(const std::string& line, size_t most = kServerListMost);

// A place in a room the server gave this account: where its UDP side
// listens and the one-time token that opens it.
struct LobbyTicket {
    char code[kRoomCodeLength + 1];
    uint8_t token[kRoomTokenBytes];
    int port;
    int size;        // places in the room
    int slot;        // this player's
};

// One room of a room_list line.
struct LobbyRoom {
    char code[kRoomCodeLength + 1];
    int players, size, wave;
};

// The ticket of a room_ticket line. False, with why filled, when any part
// is missing or malformed: a code that is not kRoomCodeLength letters of
// the room alphabet, a token that is not 2 * kRoomTokenBytes hex digits, a
// port outside 1..65535, a size outside 1..kRoomSizeMax or a slot outside
// the size.
bool roomTicketFrom(const std::string& line, LobbyTicket& out, std::string& why);

// The rooms of a room_list line's "rooms":[ array, at most `most`; an
// element with a malformed code is left out.
std::vector<LobbyRoom> jsonRooms(const std::string& line, size_t most = SIZE_MAX);

// True when code is kRoomCodeLength characters of the room alphabet; the
// letters may be lowercase, and upper holds the code as rooms are named.
bool roomCodeNormal(const std::string& code, char (&upper)[kRoomCodeLength + 1]);

// The value of the first "key": anywhere in text, at any depth and even
// inside another value's string. After the colon, spaces are skipped; a
// quoted value runs to the first quote no backslash escapes (or to the end
// of text) and comes back decoded by jsonUnescape, a line on stderr
// telling of any malformed escape; anything else runs raw to the next ','
// or '}' with trailing spaces and CRs dropped. Empty when the key is absent.
std::string jsonGet(const std::string& text, const std::string& key);

// A server line a player reads: what it is (code, empty from an older
// server), the server's own words, and the named fields a translation may
// use: a moderator's reason, a time "YYYY-MM-DD HH:MM" UTC (empty: for
// good) and an account's name.
struct ServerNotice {
    std::string code, text, reason, until, name;
};

// The code of a refusal the game files itself: the server's room ticket
// was not well formed.
const char kBadTicketCode[] = "bad_ticket";

// The notice of a line whose text is under textKey ("message", "msg").
ServerNotice serverNoticeFrom(const std::string& line, const char* textKey);

// jsonGet through atof, narrowed to float; 0 when empty or not a number.
float jsonFloat(const std::string& text, const std::string& key);

// A zeroed NetPlayer filled from username, x, y, z, ry of text (the name
// keeps its first 63 bytes).
NetPlayer netPlayerFrom(const std::string& text);

// The elements of the first "players":[ array, each cut at its first '}'
// outside a string and read with netPlayerFrom. An element without such a
// '}' ends the scan; the players before it stay. At most `most` elements
// are read, the first ones; the rest of the list is ignored.
std::vector<NetPlayer> jsonPlayers(const std::string& line, size_t most = SIZE_MAX);
