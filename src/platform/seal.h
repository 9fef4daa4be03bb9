// Per-user sealing of small secrets (the remembered password).
// Sealed data opens only for the same user account on the same machine: the
// key is a random 32-byte file in that user's configuration directory
// ($XDG_CONFIG_HOME/brakvel/, else ~/.config/brakvel/), readable by the owner
// only, made on the first seal. A missing or different key makes unseal fail;
// so does a key others could read, which the next seal replaces.
#pragma once

#include <string>

// AES-256-GCM with a fresh nonce; the output is binary:
// version byte | 12-byte nonce | ciphertext | 16-byte tag.
bool sealData(const std::string& plain, std::string& sealed);

// False for anything not sealed under this user's key (garbage, truncated
// or altered data, another user's data, no key at all).
bool unsealData(const std::string& sealed, std::string& plain);
