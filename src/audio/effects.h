// The game's sound effects, synthesised at start-up in the mixer's voice
// format (22050 Hz, mono, signed 16-bit). There are no sound files: the
// step, jump and landing have their own formulas, the fight's sounds are
// rows of one table of shapes.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/mixer.h"

const int kStepSamples = 1874;   // about 85 ms
const int kJumpSamples = 4189;   // about 190 ms
const int kLandSamples = 2866;   // about 130 ms

// Empty until sndBuild, unchanged afterwards.
extern std::vector<int16_t> _sndStep;
extern std::vector<int16_t> _sndJump;
extern std::vector<int16_t> _sndLand;

// Noisy 110 Hz thud; draws one rand() per sample.
std::vector<int16_t> _genStep();
// 220 Hz rising towards 880 Hz, fading out; draws nothing.
std::vector<int16_t> _genJump();
// 50 Hz thump with noise, dying away fast; draws one rand() per sample.
std::vector<int16_t> _genLand();

// Fills step, jump and land in that order, so the random draws go step
// first, then land: the effects depend on the generator's state. Then
// the fight's sounds, which draw nothing.
void sndBuild();

void playStep();
void playJump();
void playLand();

// The fight's sounds.
enum FightSound {
    kSndPistol = 0,
    kSndAK,
    kSndThrow,
    kSndBlast,
    kSndBite,
    kSndZombieDeath,
    kSndGroanNormal,
    kSndGroanRunner,
    kSndGroanExploder,
    kSndGroanHealer,
    kSndGroanBoss,
    kSndHeal,
    kSndFuse,
    kSndPickup,
    kSndPurchase,
    kSndWaveStart,
    kSndWaveBreak,
    kSndBossArrives,
    kFightSoundCount
};

// How a shape rises and falls over its length, t in 0..1.
enum SoundEnvelope {
    kEnvDecay = 0,   // exp(-decay t): struck, then dying away
    kEnvSwell,       // sin(pi t): in and out again
    kEnvFade,        // 1 - t
};

// One sound: a tone sweeping linearly from startHz to endHz, mixed with
// noise, under an envelope. Noise comes from the shape's own seed, never
// from rand(), so building these draws nothing from the shared generator.
struct SoundShape {
    int samples;
    float startHz, endHz;
    float toneShare;    // of the amplitude; the rest is noise
    int envelope;       // SoundEnvelope
    float decay;        // kEnvDecay's rate
    float amplitude;    // of tone and noise together: no sample exceeds it
    uint32_t seed;
    int category;       // SoundCategory
    float reach;        // how far it is heard in the world, in units
};

// The table of shapes, indexed by FightSound.
const SoundShape& fightSoundShape(int sound);

// The envelope of a shape at t in 0..1.
float soundEnvelope(const SoundShape& shape, float t);

// The shape made into samples.
std::vector<int16_t> synthesise(const SoundShape& shape);

// Empty until sndBuild, unchanged afterwards; indexed by FightSound.
extern std::vector<int16_t> _sndFight[kFightSoundCount];

// Plays a fight sound centred (the player's own, or the game's news), or
// from where it happens as the listener hears it; a sound out of reach is
// not played. An unknown sound is refused on the console.
void playFightSound(int sound);
void playFightSoundAt(int sound, const Listener& at, float x, float y, float z);
