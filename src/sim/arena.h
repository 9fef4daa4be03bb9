// The arena's size and the body every player has in it.
#pragma once

const float kGravity = -20.0f;
const float kJumpSpeed = 8.0f;
const float kWalkSpeed = 5.0f;
const float kWalkCycleRate = 8.0f;   // radians of a figure's walk cycle per second of walking
const float kBodyHalf = 0.3f;
const float kBodyHeight = 1.85f;
constexpr float kWorldBound = 49.0f;
