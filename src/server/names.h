// Account names on the server: what a new name may contain, its stored
// (NFC) form, and the key two names must not share. Unicode rules come
// from utf8proc; these functions touch no database and keep no state.
#pragma once

#include <string>

// The name the server's own chat lines (notices to players) come under;
// no new account may take it in any spelling.
const char kServerSpeaker[] = "server";

// The client reads a name into a 32-byte field.
const size_t kMaxNameBytes = 32;

// Nullptr for a name a new account may take as far as Unicode goes,
// otherwise why not: invalid UTF-8, white space at either end, or an
// invisible or control character (categories Cc, Cf, Zl, Zp), or an NFC
// form longer than kMaxNameBytes. The byte rules are usernameProblem's.
const char* nameProblem(const std::string& name);

// nameProblem's answer for a name that poses as kServerSpeaker.
const char kNameReservedProblem[] = "That name is reserved";

// The NFC form of name; false when name is not valid UTF-8.
bool nameNfc(const std::string& name, std::string& out);

// casefold(NFC(name)): "Ann", "ann" and a decomposed "é" all share their
// key with the obvious other spelling. False when name is not valid UTF-8.
bool nameKey(const std::string& name, std::string& out);
