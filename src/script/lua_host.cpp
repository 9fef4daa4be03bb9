#include "script/lua_host.h"

#include <SDL.h>

#include <cstdio>
#include <lua.hpp>

lua_State* L = nullptr;

static const char kScriptMode[] = "t";

// An error value need not be a string (error({}) raises a table): printing
// that as a string would be a null pointer, so name its type instead.
static void printError(lua_State* st, const char* prefix) {
    const char* msg = lua_tostring(st, -1);
    if (msg) fprintf(stderr, "%s%s\n", prefix, msg);
    else fprintf(stderr, "%s(error object is a %s value)\n", prefix, luaL_typename(st, -1));
}

int lua_game_print(lua_State* st) {
    int n = lua_gettop(st);
    for (int i = 1; i <= n; i++) {
        if (i > 1) fputc('\t', stdout);
        size_t len = 0;
        const char* s = luaL_tolstring(st, i, &len);
        fwrite(s, 1, len, stdout);
        lua_pop(st, 1);
    }
    fputc('\n', stdout);
    return 0;
}

int lua_log(lua_State* st) {
    const char* msg = luaL_checkstring(st, 1);
    printf("[LUA] %s\n", msg);
    return 0;
}

int lua_time(lua_State* st) {
    lua_pushnumber(st, (double)SDL_GetTicks() / 1000.0);
    return 1;
}

void luaInit() {
    L = luaL_newstate();
    if (!L) {
        fprintf(stderr, "[LUA ERROR] cannot create the Lua state\n");
        return;
    }
    luaL_openlibs(L);
    lua_pushcfunction(L, lua_game_print);
    lua_setglobal(L, "print");
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, lua_log);
    lua_setfield(L, -2, "log");
    lua_pushcfunction(L, lua_time);
    lua_setfield(L, -2, "time");
    lua_setglobal(L, "game");
    printf("[LUA] Lua 5.4 ready\n");
}

bool luaRunFile(const char* path) {
    if (!L) return false;
    int top = lua_gettop(L);
    // Text only: a precompiled chunk is not checked by Lua's loader and can
    // break the interpreter's memory.
    int status = luaL_loadfilex(L, path, kScriptMode);
    if (status == LUA_OK) status = lua_pcall(L, 0, LUA_MULTRET, 0);
    if (status != LUA_OK) {
        printError(L, "[LUA ERROR] ");
        lua_settop(L, top);
        return false;
    }
    // Whatever the chunk returned is of no use; left there it would sit on
    // the stack for the whole run.
    lua_settop(L, top);
    return true;
}

// Global assignments and look-ups can run a script's metamethods on _G,
// which may raise; these bodies run under lua_pcall so such an error is
// reported instead of taking the game down through Lua's panic.
static int setPlayerGlobals(lua_State* st) {
    lua_pushvalue(st, 1);
    lua_setglobal(st, "playerVX");
    lua_pushvalue(st, 2);
    lua_setglobal(st, "playerVY");
    lua_pushvalue(st, 3);
    lua_setglobal(st, "playerVZ");
    lua_pushvalue(st, 4);
    lua_setglobal(st, "playerOnGround");
    return 0;
}

static int callAnimTick(lua_State* st) {
    // No hook (or not a function): no result, which the caller reads as nil.
    if (lua_getglobal(st, "onAnimTick") != LUA_TFUNCTION) return 0;
    lua_pushvalue(st, 1);
    lua_call(st, 1, 1);
    return 1;
}

void luaSetPlayer(float vx, float vy, float vz, bool onGround) {
    if (!L) return;
    int top = lua_gettop(L);
    lua_pushcfunction(L, setPlayerGlobals);
    lua_pushnumber(L, vx);
    lua_pushnumber(L, vy);
    lua_pushnumber(L, vz);
    lua_pushboolean(L, onGround);
    if (lua_pcall(L, 4, 0, 0) != LUA_OK) printError(L, "[LUA ERROR] ");
    lua_settop(L, top);
}

std::string luaAnimTick(float dt) {
    std::string name = "idle";
    if (!L) return name;
    int top = lua_gettop(L);
    lua_pushcfunction(L, callAnimTick);
    lua_pushnumber(L, dt);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        printError(L, "[LUA] onAnimTick: ");
    } else if (lua_isstring(L, -1)) {
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        name.assign(s, len);
    }
    lua_settop(L, top);
    return name;
}

void luaClose() {
    if (!L) return;
    lua_close(L);
    L = nullptr;
}

int luaStackTop() { return L ? lua_gettop(L) : 0; }
