#include "audio/effects.h"

#include <cmath>
#include <cstdlib>

#include "audio/mixer.h"

std::vector<int16_t> _sndStep;
std::vector<int16_t> _sndJump;
std::vector<int16_t> _sndLand;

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

void sndBuild() {
    _sndStep = _genStep();
    _sndJump = _genJump();
    _sndLand = _genLand();
}

void playStep() { snd.play(_sndStep); }
void playJump() { snd.play(_sndJump); }
void playLand() { snd.play(_sndLand); }
