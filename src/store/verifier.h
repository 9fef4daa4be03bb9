// The password verifier shared by the game's local accounts and the game
// server: PBKDF2-HMAC-SHA-256 with a fresh 16-byte salt, stored as
// "pbkdf2-sha256$<iterations>$<salt b64>$<key b64>". Safe to call from any
// thread; touches no database.
#pragma once

#include <string>

// Passwords are hashed as C strings: one holding a NUL byte would be hashed
// only up to it, so "ab\0cd" would let "ab" in. Such a password is refused.
bool passwordHoldsNul(const std::string& password);

// Room for any verifier dbMakeVerifier writes, NUL included.
const int kVerifierCap = 160;

// False when the random source or the hash fails, or out is too small.
bool dbMakeVerifier(const char* password, int iterations, char* out, int cap);

// Checks a password against a stored value: the hashed form is re-derived
// and compared in constant time; anything else counts as a plain-text entry.
bool dbCheckVerifier(const char* stored, const char* password);

// The iteration count a well-formed hashed entry claims, so a caller can
// refuse to spend a stranger-chosen amount of work on it; 0 for a plain
// text or damaged entry.
int dbVerifierIterations(const char* stored);
