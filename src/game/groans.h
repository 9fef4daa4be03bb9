// Now and then a zombie near the player groans: at random gaps, one at a
// time, never more than kGroansAtOnce together however many zombies there
// are. Its own generator: the fight's chance is never drawn from here.
#pragma once

#include <cstdint>

#include "sim/world.h"

const int kGroansAtOnce = 3;
const float kGroanGapMin = 0.4f, kGroanGapMax = 2.5f;   // seconds between two tries
const float kGroanNear = 12.0f;        // units: who may groan; they are heard further
const float kGroanFirstWait = 4.0f;    // seconds of play before the first: a run starts quietly
const uint32_t kGroanSeed = 0x9E3779B9u;

struct Groans {
    float left[kGroansAtOnce];       // seconds each voice still sounds; 0 = free
    uint32_t zombie[kGroansAtOnce];  // whose groan it is
    float wait;                      // seconds before the next try
    uint32_t draw;                   // the generator's state
};

Groans groansStart();

// One that begins groaning: which zombie, its kind's voice (a FightSound),
// and where it stands.
struct GroanStart {
    uint32_t zombie;
    int sound;
    float x, y, z;
};

// The voice a zombie groans in.
int groanVoice(const Zombie& z);

// The frame's turn: the voices run down over dt; when the wait is over and
// a voice is free, a living zombie within kGroanNear of (x, z) not
// groaning already is picked at random. True when one begins.
bool groanTick(Groans& g, const World& w, float x, float z, float dt, GroanStart& out);

// How many voices are sounding.
int groansSounding(const Groans& g);
