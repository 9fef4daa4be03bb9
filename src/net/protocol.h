// The game server's wire format: one JSON object per line, with the
// envelope {"type":...,"data":{...}}.
//
// The client has no JSON parser on purpose. It reads every field with a
// text search (jsonGet), and that search, quirks included, is what the
// server's lines are written for: keys exactly as "key": with no blank
// before the colon, string values read raw up to the next quote.
#pragma once

#include <string>
#include <vector>

#include "core/records.h"

// RFC 8259 string escaping: quote, backslash and U+0000..U+001F escaped,
// every other byte (UTF-8 included) copied as it is.
std::string jsonEscape(const std::string& text);

// The five outgoing messages, without the line feed that send() adds.
// A null text counts as empty.
std::string msgRegister(const char* user, const char* password);
std::string msgLogin(const char* user, const char* password);
std::string msgJoinGame(const char* user);
std::string msgChat(const char* text);
// Each value with "%.2f": {"type":"move","data":{"x":1.50,...}}
std::string msgMove(float x, float y, float z, float ry);

// The value of the first "key": anywhere in text, at any depth and even
// inside another value's string. After the colon, spaces are skipped; a
// quoted value runs to the next quote (no escape decoding), anything else
// runs to the next ',' or '}' with trailing spaces and CRs dropped.
// Empty when the key is absent.
std::string jsonGet(const std::string& text, const std::string& key);

// jsonGet through atof, narrowed to float; 0 when empty or not a number.
float jsonFloat(const std::string& text, const std::string& key);

// A zeroed NetPlayer filled from username, x, y, z, ry of text (the name
// keeps its first 63 bytes).
NetPlayer netPlayerFrom(const std::string& text);

// The elements of the first "players":[ array, each cut at its first '}'
// and read with netPlayerFrom. An element without a closing '}' ends the
// scan; the players before it stay.
std::vector<NetPlayer> jsonPlayers(const std::string& line);
