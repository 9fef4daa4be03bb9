// Fixed text buffers, where every copy stops at its capacity, and text made
// fit to draw.
#pragma once

#include <string>

// Copies src into a fixed buffer of cap bytes, stopping at cap - 1 and
// always leaving it NUL-terminated. A null src counts as empty.
void copyText(char* dst, int cap, const char* src);

// text without its control bytes (below 0x20, and DEL), which a screen
// line would draw as a break or a box; every other byte, UTF-8 letters
// whole, stays. A null text counts as empty.
std::string printableText(const char* text);

// text as a console line may show it: control bytes (below 0x20, DEL) as
// \xNN, the C1 controls U+0080..U+009F as \u00NN and the backslash as \\,
// so that nothing the server wrote can steer the terminal, and nothing is
// hidden either. Every other byte stays. A null text counts as empty.
std::string consoleText(const char* text);
