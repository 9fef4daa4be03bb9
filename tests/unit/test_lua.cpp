// The Lua host: start-up scripts, print / game.log / game.time, the player
// globals and the animation hook, with the console lines they produce.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <lua.hpp>

#include "script/lua_host.h"
#include "unit/store_scratch.h"

namespace {

// Holds the two streams of one script run apart, so a test can expect silence on one and text on
// the other.
struct Output {
    std::string out, err;
};

// Each test gets a fresh interpreter and its own scratch directory; SetUp checks the start-up
// banner and an empty stack, and TearDown closes the interpreter before removing the directory its
// scripts were written to.
class LuaHost : public testing::Test {
protected:
    std::string dir;

    // The scratch directory comes first so a failed ASSERT stops before the interpreter starts;
    // stdout is captured around luaInit alone, so the banner comparison sees exactly its one line.
    void SetUp() override {
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
        testing::internal::CaptureStdout();
        luaInit();
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(L, nullptr);
        EXPECT_EQ(out, "[LUA] Lua 5.4 ready\n");
        EXPECT_EQ(luaStackTop(), 0);
    }
    // Some tests close the interpreter themselves (AnswerIsOurOwnCopy), so this close may be a
    // second one, which LuaHostClosed expects to be silent.
    void TearDown() override {
        luaClose();
        removeScratchDir(dir);
    }

    // Writes text to a file in the scratch directory and returns its path; writing the same name
    // again replaces the file.
    std::string script(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        writeBytes(path, text);
        return path;
    }

    // Runs a script, capturing what it writes; the stack must not move.
    Output run(const std::string& text, bool expectOk = true) {
        // Every script goes to the same s.lua, so error positions read "<dir>/s.lua:1:", which the
        // error cases build their expected text from.
        std::string path = script("s.lua", text);
        Output o;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool ok = luaRunFile(path.c_str());
        o.err = testing::internal::GetCapturedStderr();
        o.out = testing::internal::GetCapturedStdout();
        // The script and its stderr go into the failure message so a wrong result names the script
        // that caused it.
        EXPECT_EQ(ok, expectOk) << text << "\n" << o.err;
        EXPECT_EQ(luaStackTop(), 0) << text;
        return o;
    }

    // Calls the animation hook once with dt and returns its answer; without err any stderr output
    // fails the test, with err the caller receives it to compare exactly.
    std::string tick(float dt, std::string* err = nullptr) {
        testing::internal::CaptureStderr();
        std::string name = luaAnimTick(dt);
        std::string e = testing::internal::GetCapturedStderr();
        if (err) *err = e;
        else EXPECT_EQ(e, "");
        EXPECT_EQ(luaStackTop(), 0);
        return name;
    }
};

// With neither script present, each failed run writes one "[LUA ERROR] " line naming its file, and
// with no hook defined the answer falls back to "idle".
TEST_F(LuaHost, MissingScriptsGiveTwoErrorLinesAndTheAnswerIdle) {
    std::string init = dir + "/scripts/init.lua", anim = dir + "/scripts/anim.lua";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(luaRunFile(init.c_str()));
    EXPECT_FALSE(luaRunFile(anim.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    size_t nl = err.find('\n');
    ASSERT_NE(nl, std::string::npos);
    std::string first = err.substr(0, nl + 1), second = err.substr(nl + 1);
    EXPECT_EQ(first.rfind("[LUA ERROR] ", 0), 0u) << err;
    EXPECT_NE(first.find("init.lua"), std::string::npos) << err;
    EXPECT_EQ(second.rfind("[LUA ERROR] ", 0), 0u) << err;
    EXPECT_NE(second.find("anim.lua"), std::string::npos) << err;
    EXPECT_EQ(second.find('\n'), second.size() - 1) << err;
    EXPECT_EQ(luaStackTop(), 0);

    luaSetPlayer(5, 0, 0, true);
    EXPECT_EQ(tick(0.016f), "idle");
}

struct AnswerCase {
    const char* body;
    const char* expected;
};

// Only the hook's first return value counts ("run" from 'run', 'walk'); numbers come back as their
// Lua text (1 gives "1", 1.5 gives "1.5"), and nil, nothing, a table, a boolean or a function give
// "idle". Each pass redefines onAnimTick by running a new s.lua.
TEST_F(LuaHost, AnswerIsTheStringOrNumberTextElseIdle) {
    const AnswerCase cases[] = {
        {"return 'walk'", "walk"},
        {"return 'run', 'walk'", "run"},
        {"return 1", "1"},
        {"return 1.5", "1.5"},
        {"return nil", "idle"},
        {"return", "idle"},
        {"return {}", "idle"},
        {"return true", "idle"},
        {"return function() end", "idle"},
    };
    for (const AnswerCase& c : cases) {
        Output o = run(std::string("function onAnimTick(dt) ") + c.body + " end");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(tick(0.016f), c.expected) << c.body;
    }
    // The whole text comes back, an embedded NUL included.
    run("function onAnimTick() return 'wa\\0lk' end");
    // The expected string is built with an explicit length of 5 so the NUL is part of it instead
    // of ending it.
    EXPECT_EQ(tick(0.016f), std::string("wa\0lk", 5));
}

// A global onAnimTick that cannot be called answers "idle", and tick's default check proves
// nothing is written to stderr.
TEST_F(LuaHost, HookThatIsNotAFunctionIsIdleSilently) {
    for (const char* text : {"onAnimTick = 'walk'", "onAnimTick = nil", "onAnimTick = {}"}) {
        run(text);
        EXPECT_EQ(tick(0.016f), "idle") << text;
    }
}

struct ErrorCase {
    const char* body;
    std::string message;
};

// A string error keeps its "path:1:" position unless raised at level 0, a number is turned into
// its text, and a table or nil is named by its type; each case is called on two frames to show the
// report repeats rather than appearing once.
TEST_F(LuaHost, ErroringHookIsReportedEveryFrameAndAnswersIdle) {
    std::string path = dir + "/s.lua";
    const ErrorCase cases[] = {
        {"error('boom')", path + ":1: boom"},
        {"error('plain', 0)", "plain"},
        {"error(42)", "42"},
        {"local t = nil; return t.x", path + ":1: attempt to index a nil value (local 't')"},
        // Not a string: named by its type rather than printed as one.
        {"error({})", "(error object is a table value)"},
        {"error()", "(error object is a nil value)"},
    };
    for (const ErrorCase& c : cases) {
        run(std::string("function onAnimTick(dt) ") + c.body + " end");
        // A second frame proves the failure is not remembered and silenced after its first report.
        for (int frame = 0; frame < 2; frame++) {
            std::string err;
            EXPECT_EQ(tick(0.016f, &err), "idle") << c.body;
            EXPECT_EQ(err, "[LUA] onAnimTick: " + c.message + "\n") << c.body;
        }
    }
}

// The hook reads globals set by luaSetPlayer; math.type shows they are floats even for whole
// values such as 0 and 8, and the second call shows the new values replace the old ones.
TEST_F(LuaHost, PlayerGlobalsAndDtAreThoseOfTheCall) {
    run("function onAnimTick(dt)\n"
        "  return string.format('%g %g %g %s %g %s', playerVX, playerVY, playerVZ,\n"
        "                       tostring(playerOnGround), dt, math.type(playerVX))\n"
        "end");
    luaSetPlayer(1.5f, -2.0f, 0.25f, true);
    EXPECT_EQ(luaStackTop(), 0);
    EXPECT_EQ(tick(0.5f), "1.5 -2 0.25 true 0.5 float");
    luaSetPlayer(0, 8, -5, false);
    EXPECT_EQ(tick(0.25f), "0 8 -5 false 0.25 float");
}

TEST_F(LuaHost, PrintJoinsWithTabsUsingToStringRules) {
    const AnswerCase cases[] = {
        {"print(1, nil, true)", "1\tnil\ttrue\n"},
        {"print()", "\n"},
        {"print('a', 2.5, false)", "a\t2.5\tfalse\n"},
        {"print(setmetatable({}, {__tostring = function() return 'obj' end}))", "obj\n"},
    };
    for (const AnswerCase& c : cases) {
        Output o = run(c.body);
        EXPECT_EQ(o.out, c.expected) << c.body;
        EXPECT_EQ(o.err, "");
    }
    Output o = run("print('a\\0b')");
    EXPECT_EQ(o.out, std::string("a\0b\n", 4));
}

// A string or number is written to stdout after "[LUA] "; any other argument raises Lua's standard
// argument error, which fails the script, leaves stdout empty and is reported on stderr after
// "[LUA ERROR] ".
TEST_F(LuaHost, GameLogTakesStringsAndNumbersAndRaisesOnAnythingElse) {
    struct LogCase {
        const char* call;
        bool ok;
        std::string out, errHas;
    };
    const LogCase cases[] = {
        {"game.log('hello')", true, "[LUA] hello\n", ""},
        {"game.log(42)", true, "[LUA] 42\n", ""},
        {"game.log({})", false, "", "bad argument #1 to 'log' (string expected, got table)"},
        {"game.log()", false, "", "bad argument #1 to 'log' (string expected, got no value)"},
    };
    for (const LogCase& c : cases) {
        Output o = run(c.call, c.ok);
        EXPECT_EQ(o.out, c.out) << c.call;
        if (c.ok) {
            EXPECT_EQ(o.err, "") << c.call;
        } else {
            EXPECT_EQ(o.err.rfind("[LUA ERROR] ", 0), 0u) << o.err;
            EXPECT_NE(o.err.find(c.errHas), std::string::npos) << o.err;
        }
    }
}

// The time is read between two SDL_GetTicks calls; the 0.0005 margin covers rounding to three
// decimals, e.g. before = 1234 ms requires t >= 1.2335.
TEST_F(LuaHost, GameTimeIsSdlTicksInSeconds) {
    run("function onAnimTick() return string.format('%.3f %s', game.time(), math.type(game.time())) end");
    Uint32 before = SDL_GetTicks();
    std::string answer = tick(0);
    Uint32 after = SDL_GetTicks();
    double t = atof(answer.c_str());
    EXPECT_NE(answer.find(" float"), std::string::npos) << answer;
    EXPECT_GE(t, before / 1000.0 - 0.0005);
    EXPECT_LE(t, after / 1000.0 + 0.0005);
}

// Returned values, a syntax error and a non-string error object each must leave the stack at zero,
// which run checks after every script.
TEST_F(LuaHost, ScriptResultsAndBrokenChunksLeaveTheStackAlone) {
    Output ok = run("return 1, 2, 3, {}");
    EXPECT_EQ(ok.err, "");
    Output broken = run("function (", false);
    EXPECT_EQ(broken.err.rfind("[LUA ERROR] ", 0), 0u) << broken.err;
    EXPECT_NE(broken.err.find("s.lua:1:"), std::string::npos) << broken.err;
    Output thrown = run("error(setmetatable({}, {}))", false);
    EXPECT_EQ(thrown.err, "[LUA ERROR] (error object is a table value)\n");
}

// The script writes a dumped chunk defining onAnimTick; the loader must refuse it with a "binary
// chunk" message, and the "idle" answer shows the hook inside was never defined.
TEST_F(LuaHost, APrecompiledChunkIsRefused) {
    std::string compiled = dir + "/compiled.lua";
    run("local f = assert(io.open('" + compiled + "', 'wb'))\n"
        "f:write(string.dump(load(\"function onAnimTick() return 'walk' end\")))\n"
        "f:close()");
    // The first byte must match the Lua signature, so the refusal below is tested on a real
    // precompiled chunk.
    ASSERT_EQ(LUA_SIGNATURE[0], readBytes(compiled).substr(0, 1)[0]) << "a precompiled chunk was written";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(luaRunFile(compiled.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[LUA ERROR] ", 0), 0u) << err;
    EXPECT_NE(err.find("binary chunk"), std::string::npos) << err;
    EXPECT_EQ(luaStackTop(), 0);
    EXPECT_EQ(tick(0.016f), "idle") << "nothing of the chunk ran";
}

TEST_F(LuaHost, FailedScriptKeepsWhatItDefinedBeforeFailing) {
    Output o = run("function onAnimTick() return 'walk' end\nerror('late')", false);
    EXPECT_NE(o.err.find("late"), std::string::npos);
    EXPECT_EQ(tick(0.016f), "walk");
}

// The answer must outlive the interpreter: after a full collection and luaClose the returned
// string still equals the copy taken before, 64 repetitions of four letters plus the clock text
// giving over 256 bytes.
TEST_F(LuaHost, AnswerIsOurOwnCopy) {
    run("function onAnimTick() return string.rep('walk', 64) .. tostring(os.clock()) end");
    std::string name = tick(0.016f);
    std::string copy = name;
    run("collectgarbage('collect')");
    luaClose();
    EXPECT_EQ(name, copy);
    EXPECT_EQ(name.substr(0, 8), "walkwalk");
    EXPECT_GT(name.size(), 256u);
}

// Metamethods on _G raise on any unknown read or new write; luaSetPlayer's first global write
// fails and is reported as one line, and the hook lookup fails like an erroring hook.
TEST_F(LuaHost, RaisingMetamethodsOnGlobalsAreReportedNotFatal) {
    run("setmetatable(_G, {\n"
        "  __index = function(_, k) error('undeclared ' .. k, 0) end,\n"
        "  __newindex = function(_, k) error('no new global ' .. k, 0) end })");
    testing::internal::CaptureStderr();
    luaSetPlayer(1, 0, 0, true);
    std::string err = testing::internal::GetCapturedStderr();
    // Only playerVX appears, so the report holds the first failing assignment alone.
    EXPECT_EQ(err, "[LUA ERROR] no new global playerVX\n");
    EXPECT_EQ(luaStackTop(), 0);
    std::string tickErr;
    EXPECT_EQ(tick(0.016f, &tickErr), "idle");
    EXPECT_EQ(tickErr, "[LUA] onAnimTick: undeclared onAnimTick\n");
}

// No fixture, so no interpreter exists: each entry point must return its fallback ("idle", false)
// and print nothing, and closing twice must stay quiet.
TEST(LuaHostClosed, EveryCallIsSafeWithoutAnInterpreter) {
    ASSERT_EQ(L, nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(luaRunFile("/nonexistent/init.lua"));
    luaSetPlayer(1, 2, 3, true);
    EXPECT_EQ(luaAnimTick(0.016f), "idle");
    luaClose();
    luaClose();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(luaStackTop(), 0);
}

// The scripts the game ships with.
TEST_F(LuaHost, ShippedScriptsLogAtStartAndWalkOnlyWhenMovingOnTheGround) {
    // These are the game's own scripts, read from the assets directory rather than the scratch
    // one.
    std::string init = std::string(ASSETS_DIR) + "/scripts/init.lua";
    std::string anim = std::string(ASSETS_DIR) + "/scripts/anim.lua";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(luaRunFile(init.c_str()));
    EXPECT_TRUE(luaRunFile(anim.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "");
    // Stdout must be a single line starting "[LUA] ", because the only newline is the last
    // character.
    EXPECT_EQ(out.rfind("[LUA] ", 0), 0u) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;

    // Before the first frame sets the globals the answer is still a name.
    EXPECT_EQ(tick(0.016f), "idle");
    struct Body {
        float vx, vy, vz;
        bool onGround;
        const char* expected;
    };
    // On the ground any horizontal speed here walks, e.g. (3.5, 0, 3.5) or (0, 0, -5); in the air
    // the answer is idle even when moving, and standing still or creeping at 0.05 is idle too.
    const Body cases[] = {
        {5, 0, 0, true, "walk"},     {0, 0, -5, true, "walk"},   {3.5f, 0, 3.5f, true, "walk"},
        {18, 0, 0, true, "walk"},    {0, 0, 0, true, "idle"},    {5, 0, 0, false, "idle"},
        {0, -20, 0, false, "idle"},  {0.05f, 0, 0, true, "idle"},
    };
    for (const Body& b : cases) {
        // Each case sets all four globals before the tick, so no value carries over from the one
        // before.
        luaSetPlayer(b.vx, b.vy, b.vz, b.onGround);
        EXPECT_EQ(tick(0.016f), b.expected) << b.vx << " " << b.vz << " " << b.onGround;
    }
}

}  // namespace
