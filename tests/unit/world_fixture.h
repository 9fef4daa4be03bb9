// Puts every global the simulation touches back to its starting value, so
// each test starts from a fresh process state.
#pragma once

#include <gtest/gtest.h>

#include "game/world.h"

inline void resetWorldGlobals() {
    restoreBuiltinBoxes();
    player = {};
    gameState = 0;
    devMode = false;
    dashCool = dashTime = dashVX = dashVZ = 0;
    fpsMode = flyMode = devKillAll = shopOpen = false;
    chatOpen = false;
    chatInput[0] = 0;
    hasAK = hasArmor = false;
    weapon = 0;
    hips = 0;
    for (HotbarSlot& s : hotbar) s = {};
    hotbarSel = 0;
    texGrass = texCrate = texStone = texLog = texLeaves = texPlayer = texFont = 0;
}

class WorldTest : public ::testing::Test {
protected:
    void SetUp() override { resetWorldGlobals(); }
};
