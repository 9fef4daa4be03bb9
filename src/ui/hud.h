// The in-game heads-up display, drawn over the 3D frame once a playing frame.
#pragma once

#include "core/records.h"
#include "store/settings.h"

struct World;

// The mark the crosshair shows for the player's own shot.
enum HitMark {
    kMarkNone = 0,
    kMarkHit,      // the bullet struck a zombie
    kMarkKill,     // and that zombie died of it
};

// A teammate in the room, as the HUD shows them beside the player's bar.
struct MateView {
    const char* name;
    float hp, maxHp;
    bool down;           // lying until the next wave: the bar empty, "лежит"
    bool connected;      // false: greyed, "нет связи"
};

// One player's line in the room's results at the run's end.
struct ResultView {
    const char* name;
    int kills, hips;
    bool you;            // the player's own row, marked
};

// What the HUD shows in one frame: one fighter, the wave, and the screen
// around them. hudViewOf fills the fight's part, the frame the rest.
struct HudView {
    // The fighter
    float hp, maxHp;
    int kills, killsLvl, killsNeeded, gunDamage, level, grenades;
    int weapon;              // Weapon
    bool ownsAK, ownsArmor;
    float flash;             // seconds the upgrade's flash has left
    float dashCooldown;
    float px, pz;            // the radar's centre
    int hitMark;             // HitMark
    float hitMarkFade;       // 1 when fresh, down to 0 as it goes
    float biteEdge;          // opacity of the red rim of a bite, 0 for none
    // The fight
    int wave;
    bool waveBreakNow;
    float breakLeft;         // seconds of the break
    bool bossNext;           // the wave after this one brings a boss
    bool lost, won;
    // The screen around it
    int hipBalance;
    bool shopShown;
    const ZombieDot* dots;
    int dotCount;
    const char* pickup;      // the last pick-up's line, shown while pickupT > 0
    float pickupT;
    const ChatMsg* chat;
    int chatCount;
    bool chatShown;
    char* chatText;          // the chat field's 256 bytes, typed into in place
    int w, h;                // the window, in pixels
    // A room (all null or zero outside one)
    const char* roomCode;    // "Комната: K7QX"
    const MateView* mates;
    int mateCount;
    bool linkLost;           // the room's snapshots have stopped coming
    const char* watching;    // while the player is down: whom the camera follows
    const ResultView* results;  // at the run's end, every player's kills and HIP
    int resultCount;
};

// The fight's part of the view, for player `player` of w.
HudView hudViewOf(const World& w, int player);

// Draws the HUD, and the chat field while it is shown; true when Enter
// sends a line typed there.
bool imguiHUD(const HudView& v);

// The numbers behind the bars and the radar, kept apart so they can be
// checked without a window.
float hudHealthFrac(float hp, float maxHp);
float hudUpgradeFrac(int killsLvl, int killsNeeded);
float hudDashFrac(float dashCooldown);
// A dot's radar position in a w-wide window at a UI scale, clamped to the
// rim for far zombies.
void radarPoint(float dotX, float dotZ, float px, float pz, int w, float scale, float& outX, float& outY);
// The crosshair's hit mark: its colour, and how far its strokes reach from
// the centre in layout units (a kill's is the bigger).
unsigned hitMarkColour(int mark, float fade);
float hitMarkReach(int mark);
// The red rim's band, as a share of the window's shorter side, and its
// colour at the window's edge for an opacity (0..1).
const float kBiteEdgeBand = 0.12f;
unsigned biteEdgeColour(float opacity);
// Index of the oldest chat line shown (the newest eight are).
int chatFirstLine(int chatCount);
// The colours that tell the room's pieces apart: a teammate's health fill,
// a greyed (not connected) teammate's name, the player's own row in the
// results.
extern const unsigned kHudMateFill, kHudMateGrey, kHudResultYouBand;

// The dark rim every HUD line is drawn on: its colour, and the rim of a
// line of colour col (as opaque as the line allows).
extern const unsigned kHudTextRim;
unsigned hudTextRimOf(unsigned col);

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
