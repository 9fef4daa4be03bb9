/*
 * Builds the JSON lines the client sends and reads fields out of the server's lines without a full
 * JSON parser. Outgoing lines are put together by string concatenation, and every text a caller
 * supplies goes through jsonEscape. Incoming fields are read by jsonGet, which takes the first
 * "key": found anywhere in the text. The array readers cut each element at its first '}' outside a
 * string and run jsonGet on that element alone. String values are unescaped to UTF-8, with
 * malformed escapes replaced or kept and counted. The parsers for progress, buy results, tickets,
 * servers and rooms check numbers, booleans, codes and tokens; they either return false with a
 * reason or leave out the elements that fail.
 */
#include "net/protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/goods.h"
#include "core/text.h"
#include "net/address.h"

namespace {

// A null text becomes an empty string. The result is meant to go between quotes the caller writes.
std::string quoted(const char* text) {
    return jsonEscape(text ? std::string(text) : std::string());
}

// For example, type "login" and user a"b give
// {"type":"login","data":{"username":"a\"b","password":"..."}}.
std::string credentials(const char* type, const char* user, const char* password) {
    return std::string("{\"type\":\"") + type + "\",\"data\":{\"username\":\"" + quoted(user) +
           "\",\"password\":\"" + quoted(password) + "\"}}";
}

// What a \uXXXX escape may name, and what stands in for one that names
// nothing.
const unsigned kReplacementChar = 0xFFFD;
const unsigned kHighSurrogateFirst = 0xD800;
const unsigned kLowSurrogateFirst = 0xDC00;
const unsigned kLowSurrogateLast = 0xDFFF;
const unsigned kFirstBeyondBmp = 0x10000;
const int kSurrogatePayloadBits = 10;
const int kUnicodeEscapeDigits = 4;
const int kHexBase = 16;
const int kHexLetterValue = 10;  // of 'a' and 'A'

// UTF-8: the first code point of each longer form, and the bits each
// continuation byte carries.
const unsigned kUtf8TwoByteFirst = 0x80;
const unsigned kUtf8ThreeByteFirst = 0x800;
const int kUtf8ContBits = 6;
const unsigned kUtf8ContMask = 0x3F;
const unsigned kUtf8ContLead = 0x80;
const unsigned kUtf8TwoLead = 0xC0;
const unsigned kUtf8ThreeLead = 0xE0;
const unsigned kUtf8FourLead = 0xF0;

// High halves are D800..DBFF and low halves DC00..DFFF.
bool isHighSurrogate(unsigned cp) { return cp >= kHighSurrogateFirst && cp < kLowSurrogateFirst; }
bool isLowSurrogate(unsigned cp) { return cp >= kLowSurrogateFirst && cp <= kLowSurrogateLast; }

char utf8Byte(unsigned bits) { return static_cast<char>(bits); }

// Builds a 10xxxxxx byte from the six bits of cp starting at shift.
char utf8Cont(unsigned cp, int shift) {
    return utf8Byte(kUtf8ContLead | ((cp >> shift) & kUtf8ContMask));
}

// cp is never a surrogate here: those are paired up or replaced first.
void appendUtf8(std::string& out, unsigned cp) {
    // Example: cp 0xE9 is below 0x800, so it takes two bytes: 0xC0|(0xE9>>6) = 0xC3, then
    // 0x80|(0xE9&0x3F) = 0xA9. The largest cp that jsonUnescape can produce, 0x10FFFF, still fits
    // the four-byte form.
    if (cp < kUtf8TwoByteFirst) {
        out += utf8Byte(cp);
    } else if (cp < kUtf8ThreeByteFirst) {
        out += utf8Byte(kUtf8TwoLead | (cp >> kUtf8ContBits));
        out += utf8Cont(cp, 0);
    } else if (cp < kFirstBeyondBmp) {
        out += utf8Byte(kUtf8ThreeLead | (cp >> (2 * kUtf8ContBits)));
        out += utf8Cont(cp, kUtf8ContBits);
        out += utf8Cont(cp, 0);
    } else {
        out += utf8Byte(kUtf8FourLead | (cp >> (3 * kUtf8ContBits)));
        out += utf8Cont(cp, 2 * kUtf8ContBits);
        out += utf8Cont(cp, kUtf8ContBits);
        out += utf8Cont(cp, 0);
    }
}

// Returns -1 for a character that is not a hex digit; callers test for a negative value.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + kHexLetterValue;
    if (c >= 'A' && c <= 'F') return c - 'A' + kHexLetterValue;
    return -1;
}

// The hex digits of a \u escape starting at raw[at], at most four, in cp;
// returns how many there were.
int unicodeDigits(const std::string& raw, size_t at, unsigned& cp) {
    cp = 0;
    int n = 0;
    // Stops at the first non-hex character or at the end of raw. For "12G", n is 2 and cp is 0x12.
    while (n < kUnicodeEscapeDigits && at + n < raw.size()) {
        int d = hexDigit(raw[at + n]);
        if (d < 0) break;
        cp = cp * kHexBase + static_cast<unsigned>(d);
        n++;
    }
    return n;
}

// The index of the quote ending the string whose body starts at p, or
// text.size() when none does.
size_t stringEnd(const std::string& text, size_t p) {
    // A backslash skips the character after it, so \" does not end the string. A backslash as the
    // last character steps past the end, and the loop returns text.size().
    while (p < text.size()) {
        if (text[p] == '\\') {
            p += 2;
        } else if (text[p] == '"') {
            return p;
        } else {
            p++;
        }
    }
    return text.size();
}

// The index of the first '}' from p on that is not inside a string, or
// npos when there is none. Names may hold '}'.
size_t elementEnd(const std::string& text, size_t p) {
    // A string is skipped whole, so a '}' inside a name does not end the element. An unterminated
    // string makes stringEnd return size, p becomes size+1, and the result is npos. Nesting depth
    // is not tracked.
    while (p < text.size()) {
        if (text[p] == '"') {
            p = stringEnd(text, p + 1) + 1;
        } else if (text[p] == '}') {
            return p;
        } else {
            p++;
        }
    }
    return std::string::npos;
}

}  // namespace

std::string jsonEscape(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

// Decodes escapes in one pass. The count of malformed escapes goes to *malformed only when that
// pointer is non-null. Characters outside escapes are copied byte for byte.
std::string jsonUnescape(const std::string& raw, int* malformed) {
    std::string out;
    out.reserve(raw.size());
    int bad = 0;
    size_t i = 0;
    while (i < raw.size()) {
        char c = raw[i];
        if (c != '\\') {
            out += c;
            i++;
            continue;
        }
        // A lone backslash at the very end is kept as it is and counted.
        if (i + 1 == raw.size()) {
            out += c;
            bad++;
            break;
        }
        char e = raw[i + 1];
        i += 2;
        switch (e) {
        case '"':
        case '\\':
        case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            unsigned cp = 0;
            int digits = unicodeDigits(raw, i, cp);
            i += static_cast<size_t>(digits);
            // With fewer than four digits, the digits that were read are still consumed, and
            // U+FFFD takes their place.
            if (digits < kUnicodeEscapeDigits) {
                cp = kReplacementChar;
                bad++;
            } else if (isHighSurrogate(cp)) {
                // Only a \u low surrogate right after completes it; anything
                // else is left for the loop to decode on its own.
                unsigned low = 0;
                bool paired = i + 1 < raw.size() && raw[i] == '\\' && raw[i + 1] == 'u' &&
                              unicodeDigits(raw, i + 2, low) == kUnicodeEscapeDigits && isLowSurrogate(low);
                if (paired) {
                    cp = kFirstBeyondBmp + ((cp - kHighSurrogateFirst) << kSurrogatePayloadBits) +
                         (low - kLowSurrogateFirst);
                    // Skips the backslash, the 'u' and the four digits of the low half.
                    i += 2 + kUnicodeEscapeDigits;
                } else {
                    // An unpaired high half becomes U+FFFD. Whatever follows is decoded on its own
                    // in the next turns of the loop.
                    cp = kReplacementChar;
                    bad++;
                }
            } else if (isLowSurrogate(cp)) {
                // A low half with no high half before it also becomes U+FFFD.
                cp = kReplacementChar;
                bad++;
            }
            appendUtf8(out, cp);
            break;
        }
        default:
            // An unknown escape letter is kept without its backslash and counted: \x gives x.
            out += e;
            bad++;
        }
    }
    if (malformed) *malformed = bad;
    return out;
}

std::string msgRegister(const char* user, const char* password) {
    return credentials("register", user, password);
}

std::string msgLogin(const char* user, const char* password) {
    return credentials("login", user, password);
}

std::string msgJoinGame(const char* user) {
    return "{\"type\":\"join_game\",\"data\":{\"username\":\"" + quoted(user) + "\"}}";
}

std::string msgChat(const char* text) {
    return "{\"type\":\"chat\",\"data\":{\"msg\":\"" + quoted(text) + "\"}}";
}

std::string msgMove(float x, float y, float z, float ry) {
    // The longest float in "%.2f" is 43 characters; four of them and the
    // fixed text stay well inside 256.
    char buf[256];
    snprintf(buf, sizeof buf, "{\"type\":\"move\",\"data\":{\"x\":%.2f,\"y\":%.2f,\"z\":%.2f,\"ry\":%.2f}}",
             x, y, z, ry);
    return buf;
}

std::string msgRoomJoin(const char* code, bool solo) {
    // The solo flag is written only when true. A null or empty code is sent as "".
    return "{\"type\":\"room_join\",\"data\":{\"code\":\"" + quoted(code) + "\"" + (solo ? ",\"solo\":true" : "") +
           "}}";
}

std::string msgBuy(int good) {
    // A number outside 0..kGoodCount-1 gives an empty string and a message on stderr, so
    // kGoodWireName is read only within range.
    if (good < 0 || good >= kGoodCount) {
        fprintf(stderr, "[NET] No good numbered %d to buy\n", good);
        return std::string();
    }
    return std::string("{\"type\":\"buy\",\"data\":{\"item\":\"") + kGoodWireName[good] + "\"}}";
}

std::string msgServerList() { return "{\"type\":\"server_list\",\"data\":{}}"; }

std::string msgRoomLeave() { return "{\"type\":\"room_leave\",\"data\":{}}"; }

std::string msgRoomList() { return "{\"type\":\"room_list\",\"data\":{}}"; }

namespace {

// The characters a room code is made of: no 0/O and no 1/I to mix up.
const char kRoomCodeAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
const long kPortMax = 65535;

// A whole decimal number, nothing else; false when empty or not one.
bool wholeNumber(const std::string& text, long& out) {
    // Digits only, at most nine of them, so the value stays below 10^9 and fits the int casts that
    // follow. Signs, spaces and decimal points are refused: "-1" fails, and "007" gives 7.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    out = atol(text.c_str());
    return true;
}

// A JSON boolean, nothing else.
bool jsonBool(const std::string& text, bool& out) {
    // jsonGet returns a quoted value's body, so "true" in quotes is accepted just as the bare word
    // is.
    if (text == "true") out = true;
    else if (text == "false") out = false;
    else return false;
    return true;
}

// A whole number of a line for an int; false with why filled otherwise.
bool wholeField(const std::string& text, const char* key, int& out, std::string& why) {
    // A missing key reads as empty and fails. why names the key that failed.
    long v = 0;
    if (!wholeNumber(jsonGet(text, key), v)) {
        why = std::string("\"") + key + "\" is not a whole number";
        return false;
    }
    out = (int)v;
    return true;
}

// The array elements after open ("key":[), each an object cut at its
// first '}' outside a string, at most `most`.
std::vector<std::string> arrayElements(const std::string& line, const std::string& open, size_t most) {
    // Finds the first occurrence of open anywhere in the line. Characters between elements, such
    // as commas and spaces, are stepped over one at a time. The scan stops at a ']' between
    // elements, at the line's end, at an unterminated element, or once `most` elements are
    // collected.
    std::vector<std::string> out;
    size_t p = line.find(open);
    if (p == std::string::npos) return out;
    p += open.size();
    while (p < line.size() && line[p] != ']' && out.size() < most) {
        if (line[p] != '{') {
            p++;
            continue;
        }
        size_t close = elementEnd(line, p);
        if (close == std::string::npos) break;
        out.push_back(line.substr(p, close - p + 1));
        p = close + 1;
    }
    return out;
}

// text cut to at most cap bytes, never inside a UTF-8 letter.
const unsigned char kUtf8ContTop = 0xC0;
// Steps back from cap while text[n] is a UTF-8 continuation byte, so the cut falls before a lead
// byte. Example: cap 5 on "abcdé…", where é is bytes 4 and 5; text[5] is 0xA9, a continuation
// byte, so n becomes 4 and the result is "abcd".
std::string cutWhole(const std::string& text, size_t cap) {
    if (text.size() <= cap) return text;
    size_t n = cap;
    while (n > 0 && ((unsigned char)text[n] & kUtf8ContTop) == kUtf8ContLead) n--;
    return text.substr(0, n);
}

// No port stands in for a missing one: a listed address names its own.
const int kNoDefaultPort = 0;

}  // namespace

// Every field must be present and well formed. out is changed only on full success, and why tells
// the first field that failed.
bool progressFrom(const std::string& line, Progress& out, std::string& why) {
    Progress p = {};
    if (!wholeField(line, "hips", p.hips, why) || !wholeField(line, "kills", p.kills, why) ||
        !wholeField(line, "best_wave", p.bestWave, why) || !wholeField(line, "runs", p.runsPlayed, why) ||
        !wholeField(line, "won", p.runsWon, why))
        return false;
    if (!jsonBool(jsonGet(line, "ak"), p.hasAK) || !jsonBool(jsonGet(line, "armor"), p.hasArmor)) {
        why = "\"ak\" or \"armor\" is neither true nor false";
        return false;
    }
    out = p;
    return true;
}

// Only "ok" is required. A reason that matches none of kBuyReasonWord stays kBuyReasonUnknown.
bool buyResultFrom(const std::string& line, BuyResult& out, std::string& why) {
    BuyResult r = {};
    if (!jsonBool(jsonGet(line, "ok"), r.ok)) {
        why = "\"ok\" is neither true nor false";
        return false;
    }
    std::string item = jsonGet(line, "item");
    r.item = goodFromWireName(item.c_str());
    std::string reason = jsonGet(line, "reason");
    r.reason = kBuyReasonUnknown;
    for (int i = 0; i < kBuyReasonUnknown; i++)
        if (reason == kBuyReasonWord[i]) r.reason = i;
    out = r;
    return true;
}

std::vector<ServerEntry> jsonServers(const std::string& line, size_t most) {
    std::vector<ServerEntry> out;
    // Elements left out do not count towards `most`, but a line can hold
    // only so many: the scan stops at the line's end.
    for (const std::string& element : arrayElements(line, "\"servers\":[", SIZE_MAX)) {
        if (out.size() >= most) break;
        ServerEntry e;
        e.address = jsonGet(element, "address");
        ServerAddress a;
        long players = 0, rooms = 0, roomSize = 0;
        // An element is left out when its address does not parse or has a port below 1, or when
        // any of the three counts is not a whole number.
        if (!parseServerAddress(e.address.c_str(), kNoDefaultPort, kNoDefaultPort, a) || a.port < 1 ||
            !wholeNumber(jsonGet(element, "players"), players) || !wholeNumber(jsonGet(element, "rooms"), rooms) ||
            !wholeNumber(jsonGet(element, "room_size"), roomSize))
            continue;
        // The name is cut to kServerNameBytes after printableText, never in the middle of a UTF-8
        // letter.
        e.name = cutWhole(printableText(jsonGet(element, "name").c_str()), kServerNameBytes);
        // A server may offer TLS beside a plain address; without the flag
        // the address tells.
        bool flag = false;
        e.tls = jsonBool(jsonGet(element, "tls"), flag) ? flag : a.tls;
        e.players = (int)players;
        e.rooms = (int)rooms;
        e.roomSize = (int)roomSize;
        out.push_back(e);
    }
    return out;
}

// Needs exactly kRoomCodeLength characters. Lower case is folded to upper, and each character must
// be in the alphabet.
bool roomCodeNormal(const std::string& code, char (&upper)[kRoomCodeLength + 1]) {
    if (code.size() != (size_t)kRoomCodeLength) return false;
    for (int i = 0; i < kRoomCodeLength; i++) {
        char c = code[(size_t)i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        // strchr finds the terminator when asked for '\0', so c == 0 has to be refused separately.
        if (!strchr(kRoomCodeAlphabet, c) || c == 0) return false;
        upper[i] = c;
    }
    upper[kRoomCodeLength] = 0;
    return true;
}

// Checks the code, token, port, size and slot in that order; the first failure sets why. out is
// written only when all of them pass.
bool roomTicketFrom(const std::string& line, LobbyTicket& out, std::string& why) {
    LobbyTicket t = {};
    if (!roomCodeNormal(jsonGet(line, "code"), t.code)) {
        why = "the room code is not " + std::to_string(kRoomCodeLength) + " letters of the room alphabet";
        return false;
    }
    std::string token = jsonGet(line, "token");
    if (token.size() != 2 * (size_t)kRoomTokenBytes) {
        why = "the token is not " + std::to_string(2 * kRoomTokenBytes) + " hex digits";
        return false;
    }
    for (int i = 0; i < kRoomTokenBytes; i++) {
        int hi = hexDigit(token[(size_t)(2 * i)]), lo = hexDigit(token[(size_t)(2 * i + 1)]);
        if (hi < 0 || lo < 0) {
            why = "the token holds a character that is no hex digit";
            return false;
        }
        // Each pair of digits is one byte, high digit first: "a5" gives 10*16 + 5 = 165.
        t.token[i] = (uint8_t)(hi * kHexBase + lo);
    }
    long port = 0, size = 0, slot = 0;
    if (!wholeNumber(jsonGet(line, "port"), port) || port < 1 || port > kPortMax) {
        why = "the port is not a number in 1..65535";
        return false;
    }
    if (!wholeNumber(jsonGet(line, "size"), size) || size < 1 || size > kRoomSizeMax) {
        why = "the room size is not a number in 1.." + std::to_string(kRoomSizeMax);
        return false;
    }
    // wholeNumber refuses negatives, so a slot that passes lies in 0..size-1.
    if (!wholeNumber(jsonGet(line, "slot"), slot) || slot >= size) {
        why = "the slot is not a place of the room";
        return false;
    }
    t.port = (int)port;
    t.size = (int)size;
    t.slot = (int)slot;
    out = t;
    return true;
}

// Cuts elements the way arrayElements does. Elements with a bad code or a count that is not a
// whole number are skipped, and only kept rooms count towards `most`. Sizes and waves are checked
// only for being whole numbers.
std::vector<LobbyRoom> jsonRooms(const std::string& line, size_t most) {
    std::vector<LobbyRoom> out;
    static const std::string kOpen = "\"rooms\":[";
    size_t p = line.find(kOpen);
    if (p == std::string::npos) return out;
    p += kOpen.size();
    while (p < line.size() && line[p] != ']' && out.size() < most) {
        if (line[p] != '{') {
            p++;
            continue;
        }
        size_t close = elementEnd(line, p);
        if (close == std::string::npos) break;
        std::string element = line.substr(p, close - p + 1);
        LobbyRoom r = {};
        long players = 0, size = 0, wave = 0;
        if (roomCodeNormal(jsonGet(element, "code"), r.code) && wholeNumber(jsonGet(element, "players"), players) &&
            wholeNumber(jsonGet(element, "size"), size) && wholeNumber(jsonGet(element, "wave"), wave)) {
            r.players = (int)players;
            r.size = (int)size;
            r.wave = (int)wave;
            out.push_back(r);
        }
        p = close + 1;
    }
    return out;
}

// A missing key gives an empty string. The pattern has no space before the colon, and only spaces
// after it are skipped.
std::string jsonGet(const std::string& text, const std::string& key) {
    std::string pattern = "\"" + key + "\":";
    size_t p = text.find(pattern);
    if (p == std::string::npos) return std::string();
    p += pattern.size();
    while (p < text.size() && text[p] == ' ') p++;
    // A quoted value is its body up to the first quote that is not escaped, then unescaped;
    // malformed escapes are reported on stderr with their count.
    if (p < text.size() && text[p] == '"') {
        p++;
        int malformed = 0;
        std::string value = jsonUnescape(text.substr(p, stringEnd(text, p) - p), &malformed);
        if (malformed > 0)
            fprintf(stderr, "[NET] The server's \"%s\" text has %d malformed escape(s); kept as U+FFFD or as sent\n",
                    key.c_str(), malformed);
        return value;
    }
    // An unquoted value runs to the first ',' or '}', with trailing spaces and '\r' trimmed:
    // "x":12.5 } gives "12.5".
    size_t end = text.find_first_of(",}", p);
    if (end == std::string::npos) end = text.size();
    while (end > p && (text[end - 1] == ' ' || text[end - 1] == '\r')) end--;
    return text.substr(p, end - p);
}

float jsonFloat(const std::string& text, const std::string& key) {
    std::string v = jsonGet(text, key);
    // A missing key gives 0, and text atof cannot read also gives 0.
    if (v.empty()) return 0;
    return static_cast<float>(atof(v.c_str()));
}

NetPlayer netPlayerFrom(const std::string& text) {
    NetPlayer p = {};
    copyText(p.username, sizeof p.username, jsonGet(text, "username").c_str());
    p.x = jsonFloat(text, "x");
    p.y = jsonFloat(text, "y");
    p.z = jsonFloat(text, "z");
    p.ry = jsonFloat(text, "ry");
    return p;
}

// Every element becomes a player with no checks. Missing fields are left empty or zero.
std::vector<NetPlayer> jsonPlayers(const std::string& line, size_t most) {
    std::vector<NetPlayer> out;
    static const std::string kOpen = "\"players\":[";
    size_t p = line.find(kOpen);
    if (p == std::string::npos) return out;
    p += kOpen.size();
    while (p < line.size() && line[p] != ']' && out.size() < most) {
        if (line[p] != '{') {
            p++;
            continue;
        }
        size_t close = elementEnd(line, p);
        if (close == std::string::npos) break;
        out.push_back(netPlayerFrom(line.substr(p, close - p + 1)));
        p = close + 1;
    }
    return out;
}

// textKey picks which field holds the notice's text. Any field that is missing stays empty.
ServerNotice serverNoticeFrom(const std::string& line, const char* textKey) {
    ServerNotice n;
    n.code = jsonGet(line, "code");
    n.text = jsonGet(line, textKey);
    n.reason = jsonGet(line, "reason");
    n.until = jsonGet(line, "until");
    n.name = jsonGet(line, "name");
    return n;
}
