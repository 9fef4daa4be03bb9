// Box primitives, the scene-box pass, the ground and the grass.
// Everything is immediate mode and re-emitted every frame.
#pragma once

#include <cstdint>
#include <vector>

#include "core/records.h"

// Normal of the face P1..P4: (P2-P1) x (P4-P1), normalised unless degenerate.
void faceNormal(const float p1[3], const float p2[3], const float p4[3], float n[3]);

void drawFace(uint32_t tex, const float p1[3], const float p2[3], const float p3[3], const float p4[3],
              float shade, float r, float g, float b);
void solidBox(float x, float y, float z, float w, float h, float d);
void drawBoxTex(float x, float y, float z, float w, float h, float d, uint32_t tex, float r, float g, float b);
void drawBoxTexC(float x, float y, float z, float w, float h, float d, uint32_t tex, float r, float g, float b);

// The first count boxes of the table, each under its own rotation.
void drawSceneBoxes(const Box* table, int count);
void drawLeafBlocks();
void drawGround();

// Fills the tufts once (seeds 7777, then leaves the generator seeded 42).
void initGrass(std::vector<GrassTuft>& tufts);
// The same placement from any seed, appended to tufts.
void placeGrass(unsigned seed, std::vector<GrassTuft>& tufts);
void drawGrassTufts(const std::vector<GrassTuft>& tufts, float time);
