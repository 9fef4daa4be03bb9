// The in-game heads-up display, drawn over the 3D frame once a playing frame.
#pragma once

#include "core/records.h"
#include "store/settings.h"

void imguiHUD(float hp, float maxHp, int kills, int killsLvl, int killsNeeded, int gunDamage, int level,
              int grenades, int weaponNow, bool ownsAK, bool ownsArmor, int hipBalance, float flash, bool lost,
              bool won, bool shopShown, float dashCooldown, int wave, bool waveBreakNow, float breakLeft,
              float px, float pz, const ZombieDot* dots, int dotCount, const char* pickup, float pickupT,
              const ChatMsg* chat, int chatCount, bool chatShown, char* chatText, bool& chatSendNow, int w, int h);

// The numbers behind the bars and the radar, kept apart so they can be
// checked without a window.
float hudHealthFrac(float hp, float maxHp);
float hudUpgradeFrac(int killsLvl, int killsNeeded);
float hudDashFrac(float dashCooldown);
// A dot's radar position in a w-wide window at a UI scale, clamped to the
// rim for far zombies.
void radarPoint(float dotX, float dotZ, float px, float pz, int w, float scale, float& outX, float& outY);
// Index of the oldest chat line shown (the newest eight are).
int chatFirstLine(int chatCount);
// Room for the longest HUD line with any value: a float printed in full
// takes up to 42 bytes, and Cyrillic letters take two bytes each.
const int kHudLineCap = 128;

// The wave-break countdown line, as the HUD shows it; cut to fit cap.
void waveBreakLine(char* out, int cap, int nextWave, float secondsLeft);

// The keys the HUD names, as bound now: the help line at the bottom, the
// dash and grenade labels, closing the shop.
struct HudKeys {
    char help[256];
    char dash[32];
    char grenade[32];
    char shopClose[64];
};
extern HudKeys hudKeys;

// Fills hudKeys from the bindings; the defaults give the HUD's usual lines.
void hudSetKeys(const Settings& s);

// The line across the top while the game server is out of reach.
void imguiConnectionLost(int w);
