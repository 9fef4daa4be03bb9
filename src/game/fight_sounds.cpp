#include "game/fight_sounds.h"

#include "audio/effects.h"
#include "game/groans.h"
#include "game/world.h"

// Metres above the body's position where the listener hears from.
static const float kEarHeight = 1.6f;

// The groans' timing, kept from frame to frame for groansFrame.
static Groans groans = groansStart();

Listener localListener(const World& w) {
    const Player& me = w.players[kLocalPlayer].body;
    return {me.x, me.y + kEarHeight, me.z, me.yaw};
}

// The local player's own sounds come from the middle; everyone else's,
// from where they are.
static void playFrom(int sound, const World& w, const FightEvent& e) {
    if (e.player == kLocalPlayer) playFightSound(sound);
    else playFightSoundAt(sound, localListener(w), e.x, e.y, e.z);
}

static int shotSound(const World& w, int player) {
    // A player index out of range falls back to the pistol's sound.
    bool ak = player >= 0 && player < w.playerCount && holdingAK(w.players[player]);
    return ak ? kSndAK : kSndPistol;
}

void fightSoundsRead(const World& w) {
    Listener at = localListener(w);
    for (const FightEvent& e : w.events) {
        switch (e.kind) {
        case kFightShot: playFrom(shotSound(w, e.player), w, e); break;
        case kFightThrow: playFrom(kSndThrow, w, e); break;
        case kFightBlast: playFightSoundAt(kSndBlast, at, e.x, e.y, e.z); break;
        case kFightBite: playFightSoundAt(kSndBite, at, e.x, e.y, e.z); break;
        case kFightHeal: playFightSoundAt(kSndHeal, at, e.x, e.y, e.z); break;
        case kFightFuse: playFightSoundAt(kSndFuse, at, e.x, e.y, e.z); break;
        case kFightPickup:
            // Only the local player's own pickups are heard.
            if (e.player == kLocalPlayer) playFightSound(kSndPickup);
            break;
        case kFightWaveStart: playFightSound(kSndWaveStart); break;
        case kFightWaveBreak: playFightSound(kSndWaveBreak); break;
        case kFightBossArrives: playFightSound(kSndBossArrives); break;
        default: break;   // a hit is seen, not heard
        }
    }
    // Every death plays at the zombie's position, whoever killed it.
    for (const ZombieDeath& d : w.deaths) playFightSoundAt(kSndZombieDeath, at, d.x, d.y, d.z);
}

// The listener's x and z go to groanTick, which picks the groan's sound and place when it returns
// true.
void groansFrame(const World& w, float dt) {
    Listener at = localListener(w);
    GroanStart g = {};
    if (groanTick(groans, w, at.x, at.z, dt, g)) playFightSoundAt(g.sound, at, g.x, g.y, g.z);
}
