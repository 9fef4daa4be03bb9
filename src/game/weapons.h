// The player's side of the fight: pistol, AK-47, grenades, what bullets and
// blasts do, zombie deaths, pickups and health regeneration.
#pragma once

#include "game/grid.h"
#include "game/player.h"
#include "game/world.h"

// Shots and throws leave from here: the player position raised by 1.55,
// whatever the camera mode.
Vec3 muzzlePoint();

// The view direction from the player's yaw and the camera pitch.
Vec3 aimDir(const LoopState& s);

// The binding conditions (cooldown, run not over, chat and shop closed,
// right weapon). Playing state, mouse buttons and whether the UI took the
// mouse are the caller's.
bool canFirePistol();
bool canFireAK();
bool canThrowGrenade();

// One bullet along the aim with the given damage; sets shootCool. Checks
// nothing: the firing functions below do.
void fireShot(const LoopState& s, int damage, float cooldown);

// Each checks its condition above and returns true when it fired/threw.
bool firePistol(const LoopState& s);
bool fireAK(const LoopState& s);
bool throwGrenade(const LoopState& s);

// A bullet or a blast killed z: it dies, an exploder hurts a player within 5
// (armour does not help), and the kill is rewarded.
void killZombie(Zombie& z);

// The blast of a grenade at (x, y, z): every living zombie within 6 of its
// middle loses up to gunDmg * 4.
void grenadeBlast(float x, float y, float z);

// Flight of every live bullet / grenade and the drops' life and pickup
// (with the pickup-message countdown); dead entries stay for the removal pass.
void bulletsStep(float dt);
void grenadesStep(float dt);
void dropsStep(float dt);

// The same two with a grid that holds every living zombie of the list under
// its index, within grid.drift of where it is now: the world step's grid,
// renumbered after the removal pass. The two above build one of their own.
void bulletsStep(float dt, const ZombieGrid& grid);
void grenadesStep(float dt, ZombieGrid& grid);

// One point every five seconds of being hurt. Runs every playing frame, also
// after the run is lost or won.
void regenTick(LoopState& s, float dt);
