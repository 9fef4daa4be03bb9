// Run-time lookup of OpenGL entry points the platform does not link
// (anything past 1.1). Needs a current context.
#pragma once

// Address of the named GL function, or null when the driver has none.
void* glProcAddress(const char* name);
