// The one duty of a window manager that desktop fullscreen needs, for a bare
// Xvfb that has none: a window asking for _NET_WM_STATE_FULLSCREEN (the
// message a program sends to the root window) is laid over the whole screen,
// and given its old place back when it asks to leave. It only listens on the
// root window; every other window is left as it is.
#pragma once

#include <string>

// Starts answering on the display; false when it cannot be reached. One at
// a time; stop before the display goes.
bool fullscreenGranterStart(const std::string& displayName);
void fullscreenGranterStop();
