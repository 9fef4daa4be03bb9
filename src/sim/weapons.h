// The players' side of the fight: pistol, AK-47, grenades, what bullets and
// blasts do, zombie deaths, pickups and health regeneration.
#pragma once

#include "core/math.h"
#include "sim/grid.h"
#include "sim/world.h"

// Shots and throws leave from here: the body's position raised by 1.55,
// whatever the camera shows.
Vec3 muzzlePoint(const Fighter& f);

// The rules' conditions for player p: cooldown, run not over, right weapon.
bool canShootPistol(const World& w, int p);
bool canShootAK(const World& w, int p);
bool canThrow(const World& w, int p);

// The wait between two shots of the gun f holds, in seconds.
float gunCooldown(const Fighter& f);

// One bullet of player p along the unit direction dir with the given
// damage; sets the cooldown. Checks nothing: the three below do.
void shoot(World& w, int p, Vec3 dir, int damage, float cooldown);

// Each checks its condition above and returns true when it fired/threw.
bool shootPistol(World& w, int p, Vec3 dir);
bool shootAK(World& w, int p, Vec3 dir);
bool lobGrenade(World& w, int p, Vec3 dir);

// How near an exploder's burst hurts a player, horizontally.
const float kExploderReach = 5.0f;
// What a grenade drop gives its taker.
const int kGrenadesInDrop = 1;

// A bullet or a blast of player killer killed z: it dies, an exploder hurts
// every player within 5 (armour does not help), and the kill is rewarded.
void killZombie(World& w, Zombie& z, int killer);

// The blast of player owner's grenade at (x, y, z): every living zombie
// within 6 of its middle loses up to the owner's gunDmg * 4.
void grenadeBlast(World& w, float x, float y, float z, int owner);

// Flight of every live bullet / grenade and the drops' life and pickup (by
// the nearest player within reach); dead entries stay for the removal pass.
// Bullets pass through players. These build the world's grid.
void bulletsStep(World& w, float dt);
void grenadesStep(World& w, float dt);
void dropsStep(World& w, float dt);

// The same two with a grid that holds every living zombie of the list under
// its index, within grid.drift of where it is now: the world step's grid,
// renumbered after the removal pass.
void bulletsStep(World& w, float dt, const ZombieGrid& grid);
void grenadesStep(World& w, float dt, ZombieGrid& grid);

// One step of one bullet (not one of w.bullets' loop: the caller's) against
// the zombies where they stood at an earlier moment: `then` is w.zombies
// index for index with those places (alive: there then), and grid is built
// over it. A hit is the same as in bulletsStep, on w's zombie of that index.
void bulletStepAgainst(World& w, Bullet& b, const std::vector<Zombie>& then, const ZombieGrid& grid, float dt);

// One point every five seconds of being hurt, for every player. Runs every
// playing frame, also after the run is lost or won.
void regenTick(World& w, float dt);
