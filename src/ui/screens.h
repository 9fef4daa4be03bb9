// The front-end screens. Each is called once a frame inside the UI frame,
// changes no game state and returns what the player asked for.
#pragma once

#include "core/records.h"

// One server the "Сервер" field offers.
struct ServerListRow {
    const char* name;
    const char* address;     // as the field takes it
    int players;
    int rttMs;               // the measured round trip; below 0 when unknown or unreachable ("—")
};

// Sign-in form; true when the player submitted it this frame. server (of
// serverCap bytes) is the "Сервер" field; serverEdited says the player
// left it changed this frame. Under the field, the servers offered (none:
// nothing shown); choosing one fills the field with its address as if it
// had been typed.
bool imguiLogin(char* user, char* pass, char* server, int serverCap, bool& isRegister, bool waiting, bool online,
                const char* msg, bool& serverEdited, int w, int h, const ServerListRow* servers = nullptr,
                int serverCount = 0);

// A server's line in the list: "name   3 players   12 ms" ("—" for an
// unknown round trip).
void serverRowText(const ServerListRow& row, char* out, int cap);

// What the main menu reports.
enum MenuCode {
    kMenuNothing = 0,
    kMenuPlay = 1,
    kMenuShop = 2,
    kMenuSettings = 3,   // the gear in the top bar
    kMenuTogether = 4,   // "Вместе": any room with a free place
    kMenuJoinCode = 5,   // "Войти в комнату": the room whose code is typed
};

// Main menu; a MenuCode. The player card shows the last run's kills and
// damage, then the account's record (profile).
// Online the game card offers playing alone ("Одному", kMenuPlay) or
// together ("Вместе"), and a field for a friend's room code (roomCode, of
// roomCodeCap bytes: a code is roomCodeCap - 1 characters), typed in place
// as capitals and digits; "Войти в комнату" is offered once the code is
// whole. roomMsg (null or empty for none) is the lobby's last word, shown
// under the buttons. Offline the card is as it always was.
int imguiMenu(const char* user, int kills, int gunDamage, int hipBalance, const Progress& profile, bool online,
              char* roomCode, int roomCodeCap, const char* roomMsg, int w, int h);

// A character typed into the room code field as it is kept: a letter
// upper-cased, a digit as it is; 0 for anything else (left out).
unsigned roomCodeChar(unsigned c);

// The avatar letter for a name: its first character, an ASCII letter
// upper-cased, "?" for no name. out holds at least 5 bytes.
void menuInitial(const char* name, char* out);
