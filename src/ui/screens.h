// The front-end screens. Each is called once a frame inside the UI frame,
// changes no game state and returns what the player asked for.
#pragma once

#include "core/records.h"

// Sign-in form; true when the player submitted it this frame. server (of
// serverCap bytes) is the "Сервер" field; serverEdited says the player
// left it changed this frame.
bool imguiLogin(char* user, char* pass, char* server, int serverCap, bool& isRegister, bool waiting, bool online,
                const char* msg, bool& serverEdited, int w, int h);

// What the main menu reports.
enum MenuCode {
    kMenuNothing = 0,
    kMenuPlay = 1,
    kMenuShop = 2,
    kMenuSettings = 3,   // the gear in the top bar
};

// Main menu; a MenuCode. The player card shows the last run's kills and
// damage, then the account's record (profile).
int imguiMenu(const char* user, int kills, int gunDamage, int hipBalance, const Progress& profile, int w, int h);

// The avatar letter for a name: its first character, an ASCII letter
// upper-cased, "?" for no name. out holds at least 5 bytes.
void menuInitial(const char* name, char* out);
