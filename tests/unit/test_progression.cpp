/*
 * Checks the rewards of a kill and the shop on the single-player fixture. rewardKill, given player
 * 0 and the place the zombie fell, is expected to raise the kill count and hips, upgrade the gun
 * every few kills with a growing need per level, set the flash, end the run in a win on an upgrade
 * from wave 25, and sometimes leave a drop there. shopApply is checked against the globals hips
 * and shopMsg and the local player's grenades, AK and armor, for each code at too little, enough
 * and already owned.
 */
#include <cstring>
#include <string>

#include "unit/sim_fixture.h"

namespace {

class ProgressionTest : public SimTest {
protected:
    void kills(int n, bool boss = false) {
        // Each kill is for player 0 at (0, 0), not a boss unless asked.
        for (int i = 0; i < n; i++) rewardKill(world, 0, boss, 0, 0);
    }
};

TEST_F(ProgressionTest, FifthKillUpgradesTheGun) {
    kills(4);
    EXPECT_EQ(localPlayer().gunLevel, 1);
    EXPECT_EQ(localPlayer().gunDmg, 4);
    EXPECT_EQ(localPlayer().killsLvl, 4);
    EXPECT_EQ(localPlayer().upgradeFlash, 0);

    // The fifth kill upgrades: damage 4 becomes 6, the next level needs 7 kills, the level count
    // restarts at 0 and the flash lasts 1.8.
    kills(1);
    EXPECT_EQ(localPlayer().gunDmg, 6);
    EXPECT_EQ(localPlayer().gunLevel, 2);
    EXPECT_EQ(localPlayer().killsNeeded, 7);
    EXPECT_EQ(localPlayer().killsLvl, 0);
    EXPECT_FLOAT_EQ(localPlayer().upgradeFlash, 1.8f);
    EXPECT_EQ(localPlayer().kills, 5);
    EXPECT_EQ(localPlayer().hips, 5);
}

TEST_F(ProgressionTest, LevelsFollowTheKillCount) {
    // Level L gives damage 2L + 2 and needs 2L + 3 kills, so reaching L takes (L - 1)(L + 3)
    // kills: 5 for level 2, 12 for level 3, 33 × 37 = 1221 for level 34.
    struct Case { int kills, level, dmg, needed, lvlKills; } cases[] = {
        {kShopArmor, 1, 4, 5, 4},
        {5, 2, 6, 7, 0},
        {11, 2, 6, 7, 6},
        {12, 3, 8, 9, 0},
        {1221, 34, 70, 71, 0},
        {1222, 34, 70, 71, 1},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh run, so the kills counted are only this case's.
        resetRun();
        kills(c.kills);
        EXPECT_EQ(localPlayer().gunLevel, c.level) << c.kills << " kills";
        EXPECT_EQ(localPlayer().gunDmg, c.dmg) << c.kills << " kills";
        EXPECT_EQ(localPlayer().killsNeeded, c.needed) << c.kills << " kills";
        EXPECT_EQ(localPlayer().killsLvl, c.lvlKills) << c.kills << " kills";
        EXPECT_EQ(localPlayer().kills, c.kills);
    }
}

TEST_F(ProgressionTest, BossPaysTenAndFlashesTwoSeconds) {
    kills(1, true);
    // One boss kill pays 10 hips and a flash of 2 seconds, but still counts as just one kill
    // toward the level.
    EXPECT_EQ(localPlayer().hips, 10);
    EXPECT_FLOAT_EQ(localPlayer().upgradeFlash, 2.0f);
    EXPECT_EQ(localPlayer().gunLevel, 1);
}

TEST_F(ProgressionTest, BossKillThatUpgradesLeavesTheUpgradeFlash) {
    kills(4);
    kills(1, true);
    // The boss kill is the fifth, so it upgrades; the hips add 4 + 10, yet the flash is the
    // upgrade's 1.8, not the boss's 2.
    EXPECT_EQ(localPlayer().gunLevel, 2);
    EXPECT_EQ(localPlayer().hips, 4 + 10);
    EXPECT_FLOAT_EQ(localPlayer().upgradeFlash, 1.8f);
}

TEST_F(ProgressionTest, BossKillNeverLowersALongerFlash) {
    localPlayer().upgradeFlash = 3.0f;
    kills(1, true);
    // A flash already longer than the boss's 2 seconds is kept as it is.
    EXPECT_FLOAT_EQ(localPlayer().upgradeFlash, 3.0f);
}

TEST_F(ProgressionTest, WinsOnlyByAnUpgradeFromWave25) {
    struct Case { int wave, killsBefore; bool won; } cases[] = {
        {24, 4, false},   // upgrade in wave 24
        {25, 3, false},   // wave 25, but the kill does not upgrade
        {25, 4, true},
        {40, 4, true},
    };
    // Each case resets the run, sets the wave, and shows no win before the deciding kill.
    for (const Case& c : cases) {
        resetRun();
        world.waveNum = c.wave;
        kills(c.killsBefore);
        EXPECT_FALSE(world.gameWon);
        kills(1);
        EXPECT_EQ(world.gameWon, c.won) << "wave " << c.wave << " after " << c.killsBefore + 1 << " kills";
    }
}

TEST_F(ProgressionTest, AboutOneKillInSevenLeavesAPickupWhereTheZombieFell) {
    const int n = 4000;
    int health = 0, grenade = 0;
    for (int i = 0; i < n; i++) {
        std::size_t before = world.drops.size();
        // Every kill is at (3.5, -7.25), so a drop must appear exactly there.
        rewardKill(world, 0, false, 3.5f, -7.25f);
        if (world.drops.size() == before) continue;
        ASSERT_EQ(world.drops.size(), before + 1);
        const Drop& d = world.drops.back();
        EXPECT_EQ(d.x, 3.5f);
        EXPECT_EQ(d.y, 0.3f);
        EXPECT_EQ(d.z, -7.25f);
        EXPECT_EQ(d.life, 20.0f);
        EXPECT_TRUE(d.alive);
        (d.kind == kDropHealth ? health : grenade)++;
    }
    int total = health + grenade;
    // One in seven is about 14.3%, so 4000 kills should give between 520 and 680 drops; each kind
    // must make up more than two fifths of them.
    EXPECT_GT(total, n * 13 / 100);
    EXPECT_LT(total, n * 17 / 100);
    EXPECT_GT(health, total * 2 / 5);
    EXPECT_GT(grenade, total * 2 / 5);
}

class ShopTest : public SimTest {};

TEST_F(ShopTest, EveryCodeWithTooLittleEnoughAndOwned) {
    struct Case {
        int code;
        int hipsBefore;
        bool ownedBefore;
        int hipsAfter;
        int grenadesAfter;
        bool akAfter, armorAfter;
        const char* msg;
    } cases[] = {
        {kShopGrenade, 9, false, 9, 3, false, false, "Нужно 10 HIP!"},
        {kShopGrenade, 10, false, 0, 4, false, false, "Граната добавлена!"},
        {kShopGrenade, 35, false, 25, 4, false, false, "Граната добавлена!"},
        {kShopAK, 99, false, 99, 3, false, false, "Нужно 100 HIP!"},
        {kShopAK, 100, false, 0, 3, true, false, "AK-47 разблокирован! Q — сменить."},
        {kShopAK, 500, true, 500, 3, true, false, "Уже куплено!"},
        {kShopArmor, 49, false, 49, 3, false, false, "Нужно 50 HIP!"},
        {kShopArmor, 50, false, 0, 3, false, true, "Броня надета! -30% урон."},
        {kShopArmor, 500, true, 500, 3, false, true, "Уже куплено!"},
    };
    for (const Case& c : cases) {
        // hips and shopMsg are globals, so each case sets them afresh; the message starts as old,
        // so any change shows.
        hips = c.hipsBefore;
        localPlayer().grenadeCount = 3;
        localPlayer().hasAK = c.code == kShopAK && c.ownedBefore;
        localPlayer().hasArmor = c.code == kShopArmor && c.ownedBefore;
        localPlayer().weapon = kWeaponPistol;
        copyText(shopMsg, sizeof(shopMsg), "old");

        shopApply(c.code, 0);

        std::string what = "code " + std::to_string(c.code) + " with " + std::to_string(c.hipsBefore) + " HIP";
        EXPECT_EQ(hips, c.hipsAfter) << what;
        EXPECT_EQ(localPlayer().grenadeCount, c.grenadesAfter) << what;
        EXPECT_EQ(localPlayer().hasAK, c.akAfter) << what;
        EXPECT_EQ(localPlayer().hasArmor, c.armorAfter) << what;
        EXPECT_STREQ(shopMsg, c.msg) << what;
        EXPECT_EQ(localPlayer().weapon, kWeaponPistol) << what << ": buying never switches the gun";
    }
}

TEST_F(ShopTest, CodesThatBuyNothingLeaveEverything) {
    // Codes that buy nothing, including 5 and -1, must leave the hips, gear and message untouched.
    for (int code : {(int)kShopNothing, (int)kShopClose, 5, -1}) {
        hips = 1000;
        copyText(shopMsg, sizeof(shopMsg), "old");
        shopApply(code, 0);
        EXPECT_EQ(hips, 1000);
        EXPECT_EQ(localPlayer().grenadeCount, 3);
        EXPECT_FALSE(localPlayer().hasAK);
        EXPECT_FALSE(localPlayer().hasArmor);
        EXPECT_STREQ(shopMsg, "old");
    }
}

TEST_F(ShopTest, GrenadesStackWithoutLimit) {
    hips = 1000;
    for (int i = 0; i < 100; i++) shopApply(kShopGrenade, 0);
    // One hundred grenades at 10 hips spend all 1000 and raise the count from 3 to 103.
    EXPECT_EQ(localPlayer().grenadeCount, 103);
    EXPECT_EQ(hips, 0);
}

}  // namespace
