/*
 * Checks how frameInputBegin and frameInputTakes split SDL's queue into frames so that one frame
 * never sees a press together with its release, a key's down with its up, or two sets of
 * modifiers. Each frame starts with frameInputBegin and then offers events in queue order; a false
 * return leaves that event queued to open the next frame. The FrameInput value keeps the cursor,
 * the held and pressed buttons and the modifiers across frames. frameInputTrickling reports a
 * frame that held something back or took what waited.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/frame_input.h"

namespace {

// Each builder zeroes the whole event first, so fields a test leaves unset, such as the key
// modifiers, read as zero (KMOD_NONE).
SDL_Event motion(int x, int y) {
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

SDL_Event button(bool down, int x, int y, Uint8 which = SDL_BUTTON_LEFT) {
    SDL_Event e = {};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = which;
    e.button.x = x;
    e.button.y = y;
    return e;
}

SDL_Event key(bool down, SDL_Scancode sc) {
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = sc;
    return e;
}

SDL_Event text(const char* t) {
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    // snprintf cuts the string to SDL's fixed text buffer and always ends it with a terminator.
    snprintf(e.text.text, sizeof e.text.text, "%s", t);
    return e;
}

// Splits a queue into frames as the game's loop takes it: each frame takes
// events until one must wait.
std::vector<std::vector<Uint32>> frames(FrameInput& f, const std::vector<SDL_Event>& queue) {
    std::vector<std::vector<Uint32>> out;
    size_t next = 0;
    // A refused event is offered again as the next frame's first. The loop ends only because a
    // frame always takes its first event; otherwise next would never advance.
    while (next < queue.size()) {
        frameInputBegin(f);
        out.emplace_back();
        while (next < queue.size() && frameInputTakes(f, queue[next])) out.back().push_back(queue[next++].type);
    }
    return out;
}

TEST(FrameInput, TwoClicksThatCameInOneFrameAreSeenInFourFramesWhereTheyHappened) {
    FrameInput f = {};
    std::vector<SDL_Event> q = {motion(485, 194), button(true, 485, 194), button(false, 485, 194),
                                motion(400, 266), button(true, 400, 266), button(false, 400, 266)};
    frameInputBegin(f);
    ASSERT_TRUE(frameInputTakes(f, q[0]));
    ASSERT_TRUE(frameInputTakes(f, q[1]));
    // The release is held back, so this frame sees the button down and pressed at 485, 194.
    EXPECT_FALSE(frameInputTakes(f, q[2])) << "the release waits for the next frame";
    EXPECT_TRUE(frameInputTrickling(f));
    EXPECT_EQ(f.x, 485);
    EXPECT_EQ(f.y, 194);
    EXPECT_TRUE(f.pressed[0]);

    frameInputBegin(f);
    ASSERT_TRUE(frameInputTakes(f, q[2]));
    // Taking the move here would report the release at 400, 266 instead of where it happened.
    EXPECT_FALSE(frameInputTakes(f, q[3])) << "the move waits: the release is seen where it happened";
    EXPECT_FALSE(f.down[0]);
    EXPECT_FALSE(f.pressed[0]);
    EXPECT_EQ(f.x, 485);

    // The same queue, replayed from a fresh state, splits into four frames: each move rides with
    // its press, and each release stands alone.
    f = {};
    std::vector<std::vector<Uint32>> split = frames(f, q);
    ASSERT_EQ(split.size(), 4u);
    EXPECT_EQ(split[0], (std::vector<Uint32>{SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN}));
    EXPECT_EQ(split[1], (std::vector<Uint32>{SDL_MOUSEBUTTONUP}));
    EXPECT_EQ(split[2], (std::vector<Uint32>{SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN}));
    EXPECT_EQ(split[3], (std::vector<Uint32>{SDL_MOUSEBUTTONUP}));
}

TEST(FrameInput, AKeyDownAndUpWithinOneFrameAreSeenInTwo) {
    FrameInput f = {};
    std::vector<SDL_Event> q = {key(true, SDL_SCANCODE_B), text("b"), key(false, SDL_SCANCODE_B),
                                key(true, SDL_SCANCODE_E), text("e"), key(false, SDL_SCANCODE_E)};
    std::vector<std::vector<Uint32>> split = frames(f, q);
    ASSERT_EQ(split.size(), 3u);
    EXPECT_EQ(split[0], (std::vector<Uint32>{SDL_KEYDOWN, SDL_TEXTINPUT}));
    EXPECT_EQ(split[1], (std::vector<Uint32>{SDL_KEYUP, SDL_KEYDOWN, SDL_TEXTINPUT}));
    EXPECT_EQ(split[2], (std::vector<Uint32>{SDL_KEYUP}));
    // Only key and text events came, so no cursor position was ever recorded.
    EXPECT_FALSE(f.mouseKnown);
    EXPECT_TRUE(frameInputTrickling(f)) << "the last frame took what waited";
    frameInputBegin(f);
    EXPECT_FALSE(frameInputTrickling(f));
}

TEST(FrameInput, ACtrlShortcutThatCameWhole) {
    FrameInput f = {};
    SDL_Event ctrlDown = key(true, SDL_SCANCODE_LCTRL), aDown = key(true, SDL_SCANCODE_A);
    SDL_Event aUp = key(false, SDL_SCANCODE_A), ctrlUp = key(false, SDL_SCANCODE_LCTRL);
    // A's press and release both carry Ctrl; only Ctrl's own release clears the modifiers.
    ctrlDown.key.keysym.mod = aDown.key.keysym.mod = aUp.key.keysym.mod = KMOD_LCTRL;
    ctrlUp.key.keysym.mod = KMOD_NONE;
    frameInputBegin(f);
    ASSERT_TRUE(frameInputTakes(f, ctrlDown));
    ASSERT_TRUE(frameInputTakes(f, aDown));
    ASSERT_FALSE(frameInputTakes(f, aUp));
    EXPECT_TRUE(frameInputTrickling(f));
    EXPECT_TRUE(f.modsKnown);
    EXPECT_EQ(f.mods, KMOD_LCTRL) << "Ctrl is seen held with A, though its release is already queued";
    frameInputBegin(f);
    ASSERT_TRUE(frameInputTakes(f, aUp));
    // Ctrl's release would change the modifiers to none within a frame that has already seen them
    // as Ctrl, so it waits.
    EXPECT_FALSE(frameInputTakes(f, ctrlUp)) << "one set of modifiers a frame";
    frameInputBegin(f);
    ASSERT_TRUE(frameInputTakes(f, ctrlUp));
    EXPECT_EQ(f.mods, KMOD_NONE);
}

TEST(FrameInput, CtrlLetGoRightAfterAWaitsForTheNextFrame) {
    // xdotool's "key ctrl+a" as it was seen: Ctrl, then A and Ctrl's
    // release in one frame, then A's release.
    FrameInput f = {};
    SDL_Event ctrlDown = key(true, SDL_SCANCODE_LCTRL), aDown = key(true, SDL_SCANCODE_A);
    SDL_Event ctrlUp = key(false, SDL_SCANCODE_LCTRL), aUp = key(false, SDL_SCANCODE_A);
    ctrlDown.key.keysym.mod = aDown.key.keysym.mod = KMOD_LCTRL;
    ctrlUp.key.keysym.mod = aUp.key.keysym.mod = KMOD_NUM;   // Num Lock is no modifier to the UI
    frameInputBegin(f);
    ASSERT_TRUE(frameInputTakes(f, ctrlDown));
    frameInputBegin(f);
    ASSERT_TRUE(frameInputTakes(f, aDown));
    EXPECT_FALSE(frameInputTakes(f, ctrlUp)) << "A is seen with Ctrl held";
    EXPECT_EQ(f.mods, KMOD_LCTRL);
    EXPECT_TRUE(frameInputTrickling(f));
    frameInputBegin(f);
    // Both releases carry the same modifiers and neither key went down in this frame, so one frame
    // takes them both.
    ASSERT_TRUE(frameInputTakes(f, ctrlUp));
    ASSERT_TRUE(frameInputTakes(f, aUp));
    EXPECT_EQ(f.mods, KMOD_NONE);
}

TEST(FrameInput, TypingAfterAClickWaitsForTheClickToLand) {
    FrameInput f = {};
    std::vector<SDL_Event> q = {button(true, 400, 266), key(true, SDL_SCANCODE_P), text("p")};
    std::vector<std::vector<Uint32>> split = frames(f, q);
    ASSERT_EQ(split.size(), 2u);
    // The first frame holds the press alone; the key and its text wait so they are typed after the
    // click lands.
    EXPECT_EQ(split[1], (std::vector<Uint32>{SDL_KEYDOWN, SDL_TEXTINPUT}));
}

TEST(FrameInput, InputAtTheFramesPaceIsTakenAsItComes) {
    FrameInput f = {};
    // Moves, a wheel turn and other events never wait on their own.
    SDL_Event wheel = {};
    wheel.type = SDL_MOUSEWHEEL;
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    std::vector<SDL_Event> q = {motion(1, 1), motion(2, 2), wheel, key(true, SDL_SCANCODE_W), key(true, SDL_SCANCODE_A),
                                motion(3, 3), quit};
    std::vector<std::vector<Uint32>> split = frames(f, q);
    // Two different keys going down, moves, a wheel turn and a quit conflict with nothing, so all
    // seven fit in one frame.
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].size(), q.size());
    EXPECT_EQ(f.x, 3);
    EXPECT_FALSE(frameInputTrickling(f));
}

TEST(FrameInput, TheUiSeesTheHeldMouseForOneMoreFrameThenLetsGo) {
    FrameInput f = {};
    frameInputBegin(f);
    ASSERT_TRUE(frameInputTakes(f, button(true, 10, 10)));
    ASSERT_FALSE(frameInputTakes(f, button(false, 10, 10)));
    frameInputBegin(f);
    // This frame takes the release that waited, so the UI still sees the button held for one more
    // frame.
    ASSERT_TRUE(frameInputTakes(f, button(false, 10, 10)));
    EXPECT_TRUE(frameInputTrickling(f)) << "the frame that takes what waited";
    frameInputBegin(f);
    EXPECT_FALSE(frameInputTrickling(f)) << "then the backend's own look at the mouse again";
}

TEST(FrameInput, AFrameAlwaysTakesItsFirstEvent) {
    FrameInput f = {};
    std::vector<SDL_Event> q;
    // Each event undoes the one before it (a press then its release, a key down then its up), so
    // every frame takes exactly one: 80 events, 80 frames.
    for (int i = 0; i < 40; i++) q.push_back(button(i % 2 == 0, i, i));
    for (int i = 0; i < 40; i++) q.push_back(key(i % 2 == 0, SDL_SCANCODE_RETURN));
    std::vector<std::vector<Uint32>> split = frames(f, q);
    EXPECT_EQ(split.size(), 80u);
    for (const auto& fr : split) EXPECT_EQ(fr.size(), 1u);
}

TEST(FrameInput, ManyKeysInOneFrameSpillIntoTheNext) {
    FrameInput f = {};
    std::vector<SDL_Event> q;
    // Distinct key presses, kFrameInputKeys + 3 of them: the first frame takes up to the limit,
    // and the three left over spill into a second.
    for (int i = 0; i < kFrameInputKeys + 3; i++) q.push_back(key(true, (SDL_Scancode)(SDL_SCANCODE_A + i)));
    std::vector<std::vector<Uint32>> split = frames(f, q);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].size(), (size_t)kFrameInputKeys);
    EXPECT_EQ(split[1].size(), 3u);
}

}  // namespace
