// The figures (player, other players, zombies), the first-person gun and
// the small things flying or lying about: bullets, grenades and pickups.
// All built from the box primitives; nothing is kept between frames but the
// memory of the figures' batches.
#pragma once

#include <vector>

#include "core/math.h"
#include "core/records.h"
#include "render/frustum.h"

// Body colour of a zombie: boss, then kind, then tier decides.
void zombieColour(const Zombie& z, float rgb[3]);
// Uniform scale about the feet: 3 for a boss, else grows with the tier.
float zombieScale(const Zombie& z);

// The figures are batched: their boxes are placed on the CPU and sent in
// a few glDrawArrays (render/batch.h), one for each texture of a pass,
// instead of one batch per box under its own modelview. The pictures are
// the boxes drawn one by one, to the rounding of the positions.

// Where a human figure stands: feet at (x, y, z), turned yawDeg about +Y,
// limbs posed by phase (radians of the walk cycle; 0 = rest).
struct PlayerPose {
    float x, y, z, yawDeg, phase;
};

// Every human figure of the list in three batches: the guns (the AK-47
// when akHeld, else the pistol) untextured, then the cloth (texPlayer),
// then the crate parts (texCrate). Expects the lit shader's uUseTex at 1
// (or no shader) and leaves it so. Leaves colour white, texturing on,
// texCrate bound. Draws nothing and changes nothing for count 0.
void drawPlayerModels(const PlayerPose* poses, int count, bool akHeld);
// drawPlayerModels of one figure.
void drawPlayerModel(float x, float y, float z, float yawDeg, float phase, bool akHeld);
// Untextured zombie figure. Leaves colour white and texturing on.
void drawZombieModel(const Zombie& z);
// Every living zombie of the list in one untextured batch (two when some
// figure is cut by the near or far plane), without those wholly outside the
// current view volume (which GL would clip away entirely) and without those
// wholly behind nearer figures (which the depth test would hide entirely;
// render/occlusion.h): the pixels of drawZombieModel for each (but for
// llvmpipe rounding a colour by 1 differently in one draw than in many)
// and, after the pass, the same GL state, even when every one was left out. Draws
// nothing and changes nothing when none lives.
// flash, when given, holds one amount in 0..1 per entry of the list: how far
// that figure's colours go towards white (a zombie just hit).
void drawZombieModels(const std::vector<Zombie>& list, const float* flash = nullptr);

// A body colour taken `flash` (0..1) of the way to white.
void flashColour(const float rgb[3], float flash, float out[3]);

// What the last drawZombieModels (or drawZombieModel) pass did with the
// figures: how many were in the view volume, and how many of those it left
// out as wholly behind nearer ones.
struct ZombiePassCounts {
    int inView;
    int hidden;
};
ZombiePassCounts lastZombiePass();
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
