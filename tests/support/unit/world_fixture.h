// Puts every global the simulation touches back to its starting value, so
// each test starts from a fresh process state.
#pragma once

#include <gtest/gtest.h>

#include "game/world.h"
#include "render/textures.h"

class WorldTest : public ::testing::Test {
protected:
    void SetUp() override { resetWorld(); }
};
