// A real OpenGL context for the renderer tests: a hidden 64x64 SDL window on
// the display in DISPLAY, or on a private Xvfb started here when there is
// none. Made once per test process on first use and torn down at exit.
// A machine with neither fails these tests: a green run must mean the
// renderer was drawn. Only BRAKVEL_SKIP_GL_TESTS=1, set by a person on
// purpose, turns that into a skip.
#pragma once

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/gl.h"
#include "xvfb.h"

struct GlTestContext {
    bool ready = false;
    bool noXvfb = false;        // no display and no Xvfb to start
    std::string why;
    XvfbProc xvfb;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
};

const int kGlTestSize = 64;

const char* const kGlSkipVariable = "BRAKVEL_SKIP_GL_TESTS";

inline bool glTestSkipAllowed() {
    const char* v = getenv(kGlSkipVariable);
    return v && strcmp(v, "1") == 0;
}

inline GlTestContext& glTestState() {
    static GlTestContext state;
    return state;
}

inline void glTestTearDown() {
    GlTestContext& s = glTestState();
    if (s.context) SDL_GL_DeleteContext(s.context);
    if (s.window) SDL_DestroyWindow(s.window);
    if (s.window || s.context) SDL_Quit();
    s.context = nullptr;
    s.window = nullptr;
    xvfbStop(s.xvfb);
}

inline bool glTestStartXvfb(GlTestContext& s) {
    if (access("/usr/bin/Xvfb", X_OK) != 0 && system("command -v Xvfb >/dev/null 2>&1") != 0) {
        s.noXvfb = true;
        s.why = "no DISPLAY and no Xvfb installed (set BRAKVEL_SKIP_GL_TESTS=1 to skip on purpose)";
        return false;
    }
    if (!xvfbStart(s.xvfb, "320x240x24")) {
        s.why = "Xvfb did not report a display";
        return false;
    }
    setenv("DISPLAY", s.xvfb.name.c_str(), 1);
    return true;
}

inline GlTestContext& glTestContext() {
    GlTestContext& s = glTestState();
    static bool tried = false;
    if (tried) return s;
    tried = true;
    atexit(glTestTearDown);
    const char* display = getenv("DISPLAY");
    if ((!display || !*display) && !glTestStartXvfb(s)) return s;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        s.why = std::string("SDL video: ") + SDL_GetError();
        return s;
    }
    s.window = SDL_CreateWindow("gl-test", 0, 0, kGlTestSize, kGlTestSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!s.window) {
        s.why = std::string("window: ") + SDL_GetError();
        return s;
    }
    s.context = SDL_GL_CreateContext(s.window);
    if (!s.context) {
        s.why = std::string("GL context: ") + SDL_GetError();
        return s;
    }
    SDL_GL_MakeCurrent(s.window, s.context);
    glViewport(0, 0, kGlTestSize, kGlTestSize);
    s.ready = true;
    return s;
}

// In a test body: a current context, or the test stops here.
#define REQUIRE_GL_CONTEXT()                                                        \
    do {                                                                            \
        GlTestContext& glc_ = glTestContext();                                      \
        if (glc_.noXvfb && glTestSkipAllowed())                                     \
            GTEST_SKIP() << "no OpenGL display (BRAKVEL_SKIP_GL_TESTS=1): " << glc_.why; \
        ASSERT_TRUE(glc_.ready) << "no OpenGL context: " << glc_.why;               \
    } while (0)

// The game's projection: 60 degrees vertical, near 0.1, far 200, square here.
inline void glTestProjection() {
    const float f = 1.0f / 0.57735027f;   // 1 / tan(30 degrees)
    const float n = 0.1f, fa = 200.0f;
    const float m[16] = {f, 0, 0, 0, 0, f, 0, 0, 0, 0, (fa + n) / (n - fa), -1, 0, 0, 2 * fa * n / (n - fa), 0};
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(m);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

struct Rgb8 {
    int r, g, b;
};

inline Rgb8 glTestPixel(int x, int y) {
    unsigned char p[4] = {};
    glFinish();
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

inline ::testing::AssertionResult rgbNear(Rgb8 got, Rgb8 want, int tol) {
    if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << "), want ("
                                         << want.r << ", " << want.g << ", " << want.b << ") +-" << tol;
}
