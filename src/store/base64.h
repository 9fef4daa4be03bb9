// Standard Base64 (RFC 4648), one line, with padding.
#pragma once

#include <string>

// False only when memory runs out.
bool base64Encode(const std::string& data, std::string& text);

// Strict: the length must be a multiple of four, only the standard alphabet,
// and at most two '=' at the very end. Anything else is refused.
bool base64Decode(const std::string& text, std::string& data);
