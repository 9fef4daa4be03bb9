#include "audio/effects.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/math.h"

#include "audio/mixer.h"

std::vector<int16_t> _sndStep;
std::vector<int16_t> _sndJump;
std::vector<int16_t> _sndLand;
std::vector<int16_t> _sndFight[kFightSoundCount];

// The oscillators use this constant, not a more precise 2*pi: the effects
// are defined by it sample for sample.
static const float kOscTurn = 6.28318f;

// Uniform in -1..1 from the shared generator.
static float noise() { return (float)(rand() % 65535 - 32767) / 32767.0f; }

// Truncation toward zero; every amplitude stays well inside 16 bits.
static int16_t toSample(float v) { return (int16_t)(int)v; }

std::vector<int16_t> _genStep() {
    const int n = kStepSamples;
    std::vector<int16_t> out(n);
    float phase = 0;
    for (int i = 0; i < n; i++) {
        float t = (float)i / (float)n;
        float env = (1 - t) * (1 - t);
        float nz = noise();
        phase += 0.004988662f;
        float s = std::sin(phase * kOscTurn);
        out[i] = toSample((0.45f * s + 0.55f * nz) * env * 9000.0f);
    }
    return out;
}

std::vector<int16_t> _genJump() {
    const int n = kJumpSamples;
    std::vector<int16_t> out(n);
    float phase = 0;
    for (int i = 0; i < n; i++) {
        float t = (float)i / (float)n;
        float env = 1 - t;
        phase += (220.0f + 660.0f * t) / 22050.0f;
        float s = std::sin(phase * kOscTurn);
        out[i] = toSample(s * env * 13000.0f);
    }
    return out;
}

std::vector<int16_t> _genLand() {
    const int n = kLandSamples;
    std::vector<int16_t> out(n);
    float phase = 0;
    for (int i = 0; i < n; i++) {
        float t = (float)i / (float)n;
        float env = std::exp(-20.0f * t);
        float nz = noise();
        phase += 0.0022675737f;
        float s = std::sin(phase * kOscTurn);
        out[i] = toSample((0.65f * s + 0.35f * nz) * env * 16000.0f);
    }
    return out;
}

// Lengths in samples at kSndRate.
constexpr int secondsToSamples(float seconds) { return (int)(seconds * (float)kSndRate + 0.5f); }

// Reaches in units: the arena is 98 across. A blast is heard from anywhere
// in it; what zombies do, from a good way off; the game's news is never
// placed.
static const float kReachNear = 22.0f, kReachMid = 30.0f, kReachBoss = 45.0f, kReachBlast = 140.0f;
static const float kNotPlaced = 0.0f;

// Shots crack high and short, well above the step's 110 Hz thud; the
// blast is a long low rumble; groans are slow swells, each kind its own
// pitch and the boss's lowest; the game's news is tonal and clean.
static const SoundShape kShapes[kFightSoundCount] = {
    // samples                 startHz endHz share envelope decay amplitude seed category reach
    {secondsToSamples(0.20f), 260, 260, 0.45f, kEnvDecay, 14, 18000, 11, kSoundEffects, kReachMid},       // pistol
    {secondsToSamples(0.09f), 520, 520, 0.55f, kEnvDecay, 18, 15000, 12, kSoundEffects, kReachMid},       // AK-47
    {secondsToSamples(0.18f), 300, 700, 0.30f, kEnvSwell, 0, 6000, 13, kSoundEffects, kReachNear},        // throw
    {secondsToSamples(1.30f), 48, 30, 0.40f, kEnvDecay, 3.5f, 28000, 14, kSoundEffects, kReachBlast},     // blast
    {secondsToSamples(0.22f), 180, 180, 0.35f, kEnvDecay, 10, 12000, 15, kSoundWorld, kReachNear},        // bite
    {secondsToSamples(0.60f), 220, 70, 0.70f, kEnvFade, 0, 11000, 16, kSoundWorld, kReachMid},            // death
    {secondsToSamples(0.90f), 95, 85, 0.80f, kEnvSwell, 0, 9000, 17, kSoundWorld, kReachNear},            // groan
    {secondsToSamples(0.90f), 150, 130, 0.80f, kEnvSwell, 0, 9000, 18, kSoundWorld, kReachNear},          // runner's
    {secondsToSamples(0.90f), 120, 105, 0.80f, kEnvSwell, 0, 9000, 19, kSoundWorld, kReachNear},          // exploder's
    {secondsToSamples(0.90f), 185, 165, 0.80f, kEnvSwell, 0, 9000, 20, kSoundWorld, kReachNear},          // healer's
    {secondsToSamples(1.30f), 55, 45, 0.80f, kEnvSwell, 0, 14000, 21, kSoundWorld, kReachBoss},           // boss's
    {secondsToSamples(0.45f), 660, 990, 0.90f, kEnvSwell, 0, 8000, 22, kSoundWorld, kReachNear},          // heal
    {secondsToSamples(0.60f), 2000, 2000, 0.15f, kEnvFade, 0, 6000, 23, kSoundWorld, kReachNear},         // fuse
    {secondsToSamples(0.15f), 880, 1320, 0.95f, kEnvFade, 0, 9000, 24, kSoundUi, kNotPlaced},             // pickup
    {secondsToSamples(0.30f), 660, 1320, 0.95f, kEnvDecay, 6, 10000, 25, kSoundUi, kNotPlaced},           // purchase
    {secondsToSamples(0.80f), 220, 330, 0.85f, kEnvSwell, 0, 12000, 26, kSoundUi, kNotPlaced},            // wave start
    {secondsToSamples(0.80f), 523, 523, 0.90f, kEnvDecay, 5, 10000, 27, kSoundUi, kNotPlaced},            // wave break
    {secondsToSamples(1.50f), 70, 40, 0.60f, kEnvSwell, 0, 20000, 28, kSoundUi, kNotPlaced},              // boss arrives
};

const SoundShape& fightSoundShape(int sound) {
    if (sound < 0 || sound >= kFightSoundCount) {
        fprintf(stderr, "[SND] no fight sound %d\n", sound);
        return kShapes[kSndPickup];
    }
    return kShapes[sound];
}

float soundEnvelope(const SoundShape& shape, float t) {
    switch (shape.envelope) {
    case kEnvDecay: return std::exp(-shape.decay * t);
    case kEnvSwell: return std::sin(kPi * t);
    default: return 1.0f - t;
    }
}

// xorshift32: a private stream per shape.
static float shapeNoise(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const float half = 2147483648.0f;
    return (float)state / half - 1.0f;
}

std::vector<int16_t> synthesise(const SoundShape& shape) {
    const int n = shape.samples > 0 ? shape.samples : 0;
    std::vector<int16_t> out((size_t)n);
    uint32_t state = shape.seed != 0 ? shape.seed : 1;   // xorshift stays at 0 forever
    double phase = 0;
    for (int i = 0; i < n; i++) {
        float t = (float)i / (float)n;
        phase += (double)(shape.startHz + (shape.endHz - shape.startHz) * t) / (double)kSndRate;
        float tone = (float)std::sin(phase * (double)kTwoPi);
        float v = shape.toneShare * tone + (1.0f - shape.toneShare) * shapeNoise(state);
        out[(size_t)i] = toSample(v * soundEnvelope(shape, t) * shape.amplitude);
    }
    return out;
}

void sndBuild() {
    _sndStep = _genStep();
    _sndJump = _genJump();
    _sndLand = _genLand();
    for (int k = 0; k < kFightSoundCount; k++) _sndFight[k] = synthesise(kShapes[k]);
}

void playStep() { snd.play(_sndStep); }
void playJump() { snd.play(_sndJump); }
void playLand() { snd.play(_sndLand); }

void playFightSound(int sound) {
    const SoundShape& shape = fightSoundShape(sound);
    if (sound < 0 || sound >= kFightSoundCount) return;
    snd.play(_sndFight[sound], shape.category, kCentred);
}

void playFightSoundAt(int sound, const Listener& at, float x, float y, float z) {
    const SoundShape& shape = fightSoundShape(sound);
    if (sound < 0 || sound >= kFightSoundCount) return;
    StereoGain place = placeSound(at, x, y, z, shape.reach);
    if (place.left <= 0.0f && place.right <= 0.0f) return;
    snd.play(_sndFight[sound], shape.category, place);
}
