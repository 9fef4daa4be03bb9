// How the fight feels on screen: the crosshair's hit mark, the red rim of a
// bite, the view's shake from a blast nearby and the flash of a zombie just
// hit. Fed the fight's events once a frame and run down by the frame's
// time; the HUD, the camera and the zombies' drawing read it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/math.h"
#include "sim/world.h"

// The mark and the rim show whole, then fade out over their last moment: a
// glance must catch them.
const float kHitMarkSeconds = 0.3f;
const float kKillMarkSeconds = 0.5f;     // a kill's mark stays a little longer
const float kMarkFadeSeconds = 0.1f;
const float kBiteEdgeSeconds = 0.6f;
const float kBiteFadeSeconds = 0.3f;
// The rim's opacity at full health and with none left: a bite at low health
// must read as the warning it is.
const float kBiteEdgeAtFull = 0.5f, kBiteEdgeAtNone = 0.9f;
const float kShakeSeconds = 0.3f;
const float kShakeReach = 12.0f;         // metres: blasts farther off do not shake the view
const float kShakeMetres = 0.12f;        // the eye's largest swing, for a blast at the player's feet
const float kFlashSeconds = 0.12f;

struct FightFeel {
    int mark;                            // HitMark
    float markT;                         // seconds the mark has left
    float biteT;                         // seconds the rim has left
    float shakeT;                        // seconds the shake has left
    float shakePower;                    // 0..1: how near the blast was
    std::map<uint32_t, float> flashT;    // seconds each zombie's flash has left, by its id
};

// The local player's, for this session's fight.
extern FightFeel fightFeel;

// Every event and death of the fight since they were last cleared, for
// player `me`. Leaves them for the caller to clear.
void feelTakeFight(FightFeel& f, const World& w, int me);

// Adds fightFeel's reader of the local player's fight (fightReaderAdd):
// once at start-up, and again changes nothing.
void feelListen();

// One event of the fight, for the player `me` standing at `at`.
void feelTakeEvent(FightFeel& f, const FightEvent& e, int me, Vec3 at);
// A zombie's death; the kill mark when `me` killed it.
void feelTakeDeath(FightFeel& f, const ZombieDeath& d, int me);
// The player's own kill, as a room's server reports it.
void feelKill(FightFeel& f);
// The frame's time runs every timer down; spent flashes are forgotten.
void feelTick(FightFeel& f, float dt);

// The mark's opacity: 1, then falling to 0 over its last kMarkFadeSeconds.
float hitMarkFade(const FightFeel& f);
// The rim's opacity for a bite at this share of health (0..1).
float biteEdgeStrength(float healthFrac);
// The rim's opacity now: the bite's strength, fading over its last
// kBiteFadeSeconds.
float biteEdgeNow(const FightFeel& f, float healthFrac);
// Where the eye is moved this frame; none while motion is to be kept down.
Vec3 shakeOffset(const FightFeel& f, float worldTime, bool reduceMotion);
// How far the zombie's colours go to white now, 0..1.
float zombieFlash(const FightFeel& f, uint32_t id);
// zombieFlash of each zombie of the list, in its order.
void zombieFlashes(const FightFeel& f, const std::vector<Zombie>& list, std::vector<float>& out);
