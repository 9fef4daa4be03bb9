/*
 * Answers fullscreen requests on one X display from a worker thread. start opens its own
 * connection, asks for the root window's substructure events, and starts run, which drains pending
 * events every 10 ms and hands _NET_WM_STATE messages naming the fullscreen atom to apply. apply
 * records each fullscreened window's former geometry in places_ and restores it on leaving. stop
 * must follow start before the display closes; the two free functions drive a single file-level
 * instance.
 */
#include "e2e/fullscreen_granter.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace {

class FullscreenGranter {
public:
    bool start(const std::string& displayName) {
        x_ = XOpenDisplay(displayName.c_str());
        if (!x_) return false;
        root_ = DefaultRootWindow(x_);
        state_ = XInternAtom(x_, "_NET_WM_STATE", False);
        full_ = XInternAtom(x_, "_NET_WM_STATE_FULLSCREEN", False);
        XSelectInput(x_, root_, SubstructureNotifyMask);
        XSync(x_, False);
        running_ = true;
        worker_ = std::thread([this] { run(); });
        return true;
    }
    void stop() {
        // Clearing the flag and joining come before closing, since run keeps using x_ until it
        // sees the flag.
        running_ = false;
        if (worker_.joinable()) worker_.join();
        if (x_) XCloseDisplay(x_);
        x_ = nullptr;
    }
    ~FullscreenGranter() { stop(); }

private:
    struct Place {
        int x, y;
        unsigned w, h;
    };
    // What the message asks, in its first field.
    enum Action : long { kRemove = 0, kAdd = 1, kToggle = 2 };

    void run() {
        while (running_) {
            while (XPending(x_)) {
                XEvent e;
                XNextEvent(x_, &e);
                // A state message may name two properties, in fields 1 and 2; either one may be
                // the fullscreen atom.
                if (e.type == ClientMessage && e.xclient.message_type == state_ &&
                    ((Atom)e.xclient.data.l[1] == full_ || (Atom)e.xclient.data.l[2] == full_))
                    apply(e.xclient.window, e.xclient.data.l[0]);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void apply(Window w, long action) {
        bool on = places_.count(w) != 0;
        // Worked case: kToggle on a window absent from places_ gives want true; kRemove, or any
        // other value, gives false.
        bool want = action == kAdd || (action == kToggle && !on);
        if (want && !on) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(x_, w, &a)) return;
            // Saved before resizing, so that a later remove returns the window to exactly this
            // place.
            places_[w] = {a.x, a.y, (unsigned)a.width, (unsigned)a.height};
            int sw = DisplayWidth(x_, DefaultScreen(x_)), sh = DisplayHeight(x_, DefaultScreen(x_));
            XMoveResizeWindow(x_, w, 0, 0, (unsigned)sw, (unsigned)sh);
            XChangeProperty(x_, w, state_, XA_ATOM, 32, PropModeReplace, (unsigned char*)&full_, 1);
        } else if (!want && on) {
            Place p = places_[w];
            places_.erase(w);
            XMoveResizeWindow(x_, w, p.x, p.y, p.w, p.h);
            XDeleteProperty(x_, w, state_);
        }
        // Sync so that the new geometry is in effect when a test grabs the window next.
        XSync(x_, False);
    }

    ::Display* x_ = nullptr;
    Window root_ = 0;
    Atom state_ = 0, full_ = 0;
    std::atomic<bool> running_{false};
    std::thread worker_;
    std::map<Window, Place> places_;
};

FullscreenGranter granter;

}  // namespace

bool fullscreenGranterStart(const std::string& displayName) { return granter.start(displayName); }
void fullscreenGranterStop() { granter.stop(); }
