#include <gtest/gtest.h>

#include "game/player.h"
