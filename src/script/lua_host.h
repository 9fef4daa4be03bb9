// The embedded Lua 5.4 interpreter: the start-up scripts and the per-frame
// animation hook. Main thread only. Without scripts the player stays "idle".
#pragma once

#include <string>

struct lua_State;

// The one interpreter; null before luaInit and after luaClose.
extern lua_State* L;

// New state with the standard libraries, our print and the game table.
void luaInit();

// Loads and runs one script; a missing or broken file is reported on
// stderr as "[LUA ERROR] ..." and gives false.
bool luaRunFile(const char* path);

// The player globals the animation script reads, set before every query.
void luaSetPlayer(float vx, float vy, float vz, bool onGround);

// Asks onAnimTick(dt) for the animation name. Returns our own copy, so it
// outlives anything the collector does; "idle" when there is no answer.
std::string luaAnimTick(float dt);

void luaClose();

// The functions scripts see as print, game.log and game.time.
int lua_game_print(lua_State* L);
int lua_log(lua_State* L);
int lua_time(lua_State* L);

// Depth of the interpreter's stack (0 without one): every call above must
// leave it where it was.
int luaStackTop();
