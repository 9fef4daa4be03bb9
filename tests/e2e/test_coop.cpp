// Two real games in one room of the real server, through a relay that
// delays, jitters and loses the room's datagrams: they join by code, see
// each other, see the same zombies die and the same waves begin, and keep
// what the server counted for them when it goes away.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "e2e/coop_fixture.h"

namespace {

struct Counted {
    int hips = -1, kills = -1;
};

// What the server's database holds for the account.
Counted countedFor(const std::string& dbPath, const char* user) {
    Counted c;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT hips, kills FROM progress WHERE account=?", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, user, -1, SQLITE_STATIC);
        if (sqlite3_step(st) == SQLITE_ROW) c = {sqlite3_column_int(st, 0), sqlite3_column_int(st, 1)};
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return c;
}

TEST_F(CoopTest, TwoGamesFightTheSameWavesAndKeepWhatTheServerCounted) {
    ASSERT_NO_FATAL_FAILURE(startRoomServer());
    ASSERT_NO_FATAL_FAILURE(enableDevKeys());

    // Ann opens a room with "Вместе"; its code is on her console.
    ASSERT_NO_FATAL_FAILURE(registerToMenu("ann", "annpass", true));
    ASSERT_TRUE(click(kTogetherX, kTogetherY));
    ASSERT_TRUE(waitFor(inPlay, "room-play")) << "Вместе leads into play";
    ASSERT_TRUE(waitOutput(game, kJoinedLine)) << out();
    std::string code = joinedCode(out());
    ASSERT_EQ(code.size(), 4u) << out();
    EXPECT_NE(out().find(std::string(kJoinedLine) + code + " as slot 0"), std::string::npos) << out();

    // Ben types it on his card and comes into the same room.
    ASSERT_NO_FATAL_FAILURE(otherRegistersToMenu("ben", "benpass"));
    ASSERT_NO_FATAL_FAILURE(otherJoinsByCode(code));
    ASSERT_TRUE(waitOutput(other.game, std::string(kJoinedLine) + code + " as slot 1")) << otherOut();
    EXPECT_TRUE(waitOutput(game, "[ROOM] slot 1 is ben")) << "Ann's room names Ben\n" << out();
    EXPECT_TRUE(waitOutput(other.game, "[ROOM] slot 0 is ann")) << "and Ben's names Ann\n" << otherOut();

    // Ann, at the spawn, sees Ben's figure walk ahead and to the right of
    // her, with his name over it: the room's picture of him.
    EXPECT_TRUE(otherWalksUntilSeen("w d", figureArrivedAheadRight, "ann-sees-ben"))
        << "Ben's figure shows on Ann's screen";
    EXPECT_TRUE(waitForPred(nameAheadRight, "bens-name", 10)) << "his name shows over his head";

    // Ann's developer key clears what stands, on the server; both games
    // see the same zombies die, by the same hand, until the second wave.
    std::string wave2 = std::string(kWaveLine) + "2 begins";
    bool cleared = waitUntil(120, [&] {
        input("key F3");
        return out().find(wave2) != std::string::npos;
    });
    ASSERT_TRUE(cleared) << "the first wave is cleared\n" << out();
    ASSERT_TRUE(waitOutput(other.game, wave2)) << "Ben's HUD comes to the same wave\n" << otherOut();
    std::vector<std::string> annKills = linesStarting(out(), kKillLine);
    ASSERT_FALSE(annKills.empty()) << out();
    ASSERT_TRUE(waitUntil(kRoomWaitSeconds, [&] {
        return linesStarting(otherOut(), kKillLine).size() >= annKills.size();
    }));
    std::vector<std::string> benKills = linesStarting(otherOut(), kKillLine);
    benKills.resize(annKills.size());
    EXPECT_EQ(annKills, benKills) << "the same zombies, in the same order, to the same player";
    EXPECT_NE(annKills[0].find("killed by slot 0"), std::string::npos) << annKills[0];

    // The server banks what it counts as it tells it: Ann's kills are in
    // its database before it goes away.
    std::string serverDb = dir + "/server.db";
    EXPECT_TRUE(waitUntil(10, [&] { return countedFor(serverDb, "ann").kills >= (int)annKills.size(); }))
        << "the server's database never held Ann's kills";

    // The server goes away mid-run: both games say so and carry on.
    procKill(server.proc);
    EXPECT_TRUE(waitOutput(game, "[ROOM] link to " + code + " lost")) << out();
    EXPECT_TRUE(waitOutput(other.game, "[ROOM] link to " + code + " lost")) << otherOut();
    EXPECT_TRUE(procRunning(game.proc));
    EXPECT_TRUE(procRunning(other.game.proc));

    // What the server counted for Ann is hers, in the server's keeping
    // through its end; Ben, who killed nothing, has no kills there.
    ASSERT_TRUE(input("key Escape"));
    ASSERT_TRUE(waitFor(onMenu, "menu-after-room"));
    ASSERT_TRUE(input("key Escape"));
    EXPECT_EQ(waitExit(game, 15), 0);
    Counted ann = countedFor(serverDb, "ann");
    EXPECT_GE(ann.kills, (int)annKills.size());
    EXPECT_GT(ann.hips, 0);
    ASSERT_TRUE(otherInput("key Escape"));
    ASSERT_TRUE(otherWaitFor(onMenu, "other-menu-after-room"));
    ASSERT_TRUE(otherInput("key Escape"));
    EXPECT_EQ(waitExit(other.game, 15), 0);
    EXPECT_LE(countedFor(serverDb, "ben").kills, 0);
}

}  // namespace
