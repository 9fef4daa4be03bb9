// The game's three sound effects, synthesised at start-up in the mixer's
// format (22050 Hz, mono, signed 16-bit). There are no sound files.
#pragma once

#include <cstdint>
#include <vector>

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
// first, then land: the effects depend on the generator's state.
void sndBuild();

void playStep();
void playJump();
void playLand();
