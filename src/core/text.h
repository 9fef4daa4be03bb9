// Fixed text buffers: every copy into one stops at its capacity.
#pragma once

// Copies src into a fixed buffer of cap bytes, stopping at cap - 1 and
// always leaving it NUL-terminated. A null src counts as empty.
void copyText(char* dst, int cap, const char* src);
