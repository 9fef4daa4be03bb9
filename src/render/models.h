// The figures (player, other players, zombies), the first-person gun and
// the small things flying or lying about: bullets, grenades and pickups.
// All built from the box primitives; nothing is kept between frames.
#pragma once

#include <vector>

#include "core/math.h"
#include "core/records.h"
#include "render/frustum.h"

// Body colour of a zombie: boss, then kind, then tier decides.
void zombieColour(const Zombie& z, float rgb[3]);
// Uniform scale about the feet: 3 for a boss, else grows with the tier.
float zombieScale(const Zombie& z);

// Human figure with feet at (x, y, z), turned yawDeg about +Y, limbs posed
// by phase (radians of the walk cycle; 0 = rest). Carries the AK-47 when
// akHeld, else the pistol. Expects the lit shader's uUseTex at 1 (or no
// shader) and leaves it so. Leaves colour white, texturing on, texCrate bound.
void drawPlayerModel(float x, float y, float z, float yawDeg, float phase, bool akHeld);
// Untextured zombie figure. Leaves colour white and texturing on.
void drawZombieModel(const Zombie& z);
// drawZombieModel for every living zombie of the list, in order, with
// texturing switched off once for all of them, and without those wholly
// outside the current view volume (which GL would clip away entirely): the
// same pixels and, after the pass, the same GL state. Draws nothing and
// changes nothing when none lives.
void drawZombieModels(const std::vector<Zombie>& list);
// True when the figure lies wholly outside the view volume.
bool zombieOutOfView(const Frustum& view, const Zombie& z);

// Where the first-person gun sits: 0.38 ahead of the eye along the view,
// 0.22 to the right, 0.13 down, bobbing with the walk.
Vec3 weaponViewOrigin(Vec3 eye, float yawDeg, float pitchDeg, float bob);
// First person only: clears the depth buffer and draws the held gun (the
// AK-47 when akHeld) in front of cam.eye along the view. Leaves colour
// white and texturing on.
void drawWeaponView(const Camera& cam, float yawDeg, float pitchDeg, float bob, bool akHeld);

void grenadeColour(float fuse, float rgb[3]);
void dropColour(const Drop& d, float rgb[3]);

// Each draws the live entries as flat-coloured cubes in the current
// texturing state and leaves the last colour current.
void drawBullets(const std::vector<Bullet>& list);
void drawGrenades(const std::vector<Grenade>& list);
void drawDrops(const std::vector<Drop>& list, float worldTime);
// The three above with texturing switched off around them; leaves colour
// white and texturing on.
void drawEffects(const std::vector<Bullet>& bulletList, const std::vector<Grenade>& grenadeList,
                 const std::vector<Drop>& dropList, float worldTime);
