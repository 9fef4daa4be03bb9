// The server the player chose on the sign-in form, remembered for the next
// start in "server.txt" in the game's configuration directory (beside the
// sealing key of the remembered sign-in), not in the working directory.
#pragma once

#include <string>

// The longest address kept; a longer file line is not an address.
const size_t kServerChoiceMax = 255;

// False, leaving text alone, when nothing was chosen yet or the file
// cannot be read as one line of at most kServerChoiceMax bytes.
bool loadServerChoice(std::string& text);

// Writes the choice whole (a crash leaves the old one or the new one).
bool saveServerChoice(const std::string& text);
