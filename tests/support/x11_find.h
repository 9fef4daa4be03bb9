// Finding the game's window on an X display by its title, for the tests and
// benchmarks that watch the real binary from outside.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

inline bool x11TitleIs(::Display* x, Window w, const char* title) {
    char* name = nullptr;
    bool same = false;
    if (XFetchName(x, w, &name) && name) {
        same = strcmp(name, title) == 0;
        XFree(name);
    }
    return same;
}

// A window listed a moment ago may be gone by the time it is asked about (a
// game closing or remaking its window): that means "not this one", never a
// reason for Xlib's default handler to end the whole test program.
inline int x11IgnoreErrors(::Display*, XErrorEvent*) { return 0; }

// SDL's window sits a few levels under the root at most.
inline Window x11FindIn(::Display* x, Window w, const char* title, int depth) {
    if (x11TitleIs(x, w, title)) return w;
    if (depth > 3) return 0;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(x, w, &root, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; i++) found = x11FindIn(x, kids[i], title, depth + 1);
    if (kids) XFree(kids);
    return found;
}

inline Window x11FindByTitle(::Display* x, Window w, const char* title) {
    XErrorHandler before = XSetErrorHandler(x11IgnoreErrors);
    Window found = x11FindIn(x, w, title, 0);
    XSync(x, False);   // errors of the walk arrive before the handler goes back
    XSetErrorHandler(before);
    return found;
}
