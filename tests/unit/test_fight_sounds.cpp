// The game's side of the fight's sounds: the frame's lists handed to every
// reader once and then cleared, each event played as its sound, and the
// groans' few voices.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "audio/effects.h"
#include "audio/mixer.h"
#include "game/fight_feed.h"
#include "game/fight_sounds.h"
#include "game/groans.h"
#include "game/world.h"

namespace {

void resetVoices() {
    // Holds the mixer's lock while resetting, and sets each channel back to a default Channel,
    // which is not active.
    std::lock_guard<std::mutex> lock(snd.mtx);
    for (SoundSystem::Channel& c : snd.channels) c = SoundSystem::Channel();
}

// The sounds the global mixer was handed, in order.
std::vector<std::vector<int16_t>> playing() {
    // Copies the samples of the active channels, in channel order.
    std::vector<std::vector<int16_t>> out;
    std::lock_guard<std::mutex> lock(snd.mtx);
    for (const SoundSystem::Channel& c : snd.channels)
        if (c.active) out.push_back(c.samples);
    return out;
}

// Plain functions keep their counts in globals, since a reader gets only the world.
int seenEvents = 0, seenDeaths = 0;
void countingReader(const World& w) {
    seenEvents += (int)w.events.size();
    seenDeaths += (int)w.deaths.size();
}
int secondSeen = 0;
void secondReader(const World& w) { secondSeen += (int)w.events.size(); }

TEST(FightFeed, EveryReaderSeesTheFrameOnceThenTheListsAreCleared) {
    // Adding the same reader twice is refused, so no reader sees a frame twice.
    ASSERT_TRUE(fightReaderAdd(countingReader));
    ASSERT_TRUE(fightReaderAdd(secondReader));
    EXPECT_FALSE(fightReaderAdd(countingReader)) << "once";
    World w;
    noteFight(w, kFightHit, 0, 1, 0, 0, 0, 1);
    noteFight(w, kFightBite, 0, 1, 0, 0, 0, 1);
    w.deaths.push_back({1, 0, false, 0, 0, 0});
    // Hands the lists to each reader, then clears both; a second call has nothing left to hand on.
    fightEventsFrame(w);
    EXPECT_EQ(seenEvents, 2);
    EXPECT_EQ(secondSeen, 2);
    EXPECT_EQ(seenDeaths, 1);
    EXPECT_TRUE(w.events.empty());
    EXPECT_TRUE(w.deaths.empty());
    fightEventsFrame(w);
    EXPECT_EQ(seenEvents, 2) << "nothing twice";
}

class FightSoundsPlay : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(snd.dev, 0u);   // no device: voices fill and stay
        // Fixes rand()'s sequence before the sounds are built, so each test starts from the same
        // state.
        srand(42);
        sndBuild();
        resetVoices();
    }
    void TearDown() override { resetVoices(); }
};

TEST_F(FightSoundsPlay, EachEventIsHeardAsItsOwnSound) {
    // Every event is placed four metres along x from the listener.
    const float nearby = 4;
    struct Case {
        const char* what;
        int kind;
        int player;
        bool ak;
        int sound;
    } cases[] = {
        {"the pistol", kFightShot, kLocalPlayer, false, kSndPistol},
        {"the AK-47", kFightShot, kLocalPlayer, true, kSndAK},
        {"a throw", kFightThrow, kLocalPlayer, false, kSndThrow},
        {"a blast", kFightBlast, kLocalPlayer, false, kSndBlast},
        {"a bite", kFightBite, kLocalPlayer, false, kSndBite},
        {"a heal", kFightHeal, kFightNobody, false, kSndHeal},
        {"a fuse", kFightFuse, kLocalPlayer, false, kSndFuse},
        {"a pickup", kFightPickup, kLocalPlayer, false, kSndPickup},
        {"a wave's start", kFightWaveStart, kFightNobody, false, kSndWaveStart},
        {"a wave's break", kFightWaveBreak, kFightNobody, false, kSndWaveBreak},
        {"the boss", kFightBossArrives, kFightNobody, false, kSndBossArrives},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetVoices();
        World w;
        // A shot's sound follows the local player's weapon: hasAK with the AK selected plays
        // kSndAK, otherwise the pistol.
        w.players[kLocalPlayer].hasAK = c.ak;
        w.players[kLocalPlayer].weapon = c.ak ? kWeaponAK : kWeaponPistol;
        noteFight(w, c.kind, c.player, kNoZombie, nearby, 0, 0, 1);
        fightSoundsRead(w);
        std::vector<std::vector<int16_t>> heard = playing();
        ASSERT_EQ(heard.size(), 1u);
        // The voice must hold exactly the samples built for that sound.
        EXPECT_EQ(heard[0], _sndFight[c.sound]);
    }
}

TEST_F(FightSoundsPlay, ADeathIsHeardWhereTheZombieFellAndAHitNotAtAll) {
    World w;
    noteFight(w, kFightHit, kLocalPlayer, 1, 2, 0, 0, 1);
    fightSoundsRead(w);
    // A hit plays nothing.
    EXPECT_TRUE(playing().empty());
    w.deaths.push_back({1, kLocalPlayer, false, -5, 0, 0});
    fightSoundsRead(w);
    // Voices were reset in SetUp, so the death's sound is the only one and sits in channel 0.
    ASSERT_EQ(playing().size(), 1u);
    EXPECT_EQ(playing()[0], _sndFight[kSndZombieDeath]);
    std::lock_guard<std::mutex> lock(snd.mtx);
    EXPECT_GT(snd.channels[0].place.left, snd.channels[0].place.right) << "to the left of one facing -z";
}

TEST_F(FightSoundsPlay, SomeoneElsesPickupIsNotOurs) {
    World w;
    // Only the local player's own pickups are heard.
    noteFight(w, kFightPickup, kLocalPlayer + 1, kNoZombie, 0, 0, 0, 1);
    fightSoundsRead(w);
    EXPECT_TRUE(playing().empty());
}

// A crowd around the player, groans over a minute at sixty frames a second.
TEST(Groans, AtMostAFewAtOnceOnlyNearAndTheFightsChanceUntouched) {
    World w;
    const int crowd = 400;
    // Odd indices stand at half of kGroanNear and even ones at twice it; ids are index + 1, so
    // near zombies have even ids.
    const float nearRing = kGroanNear / 2, farRing = kGroanNear * 2;
    for (int i = 0; i < crowd; i++) {
        Zombie z = {};
        z.alive = true;
        z.id = (uint32_t)(i + 1);
        float a = kTwoPi * (float)i / (float)crowd;
        float r = i % 2 ? nearRing : farRing;   // the odd ones near
        z.x = r * std::cos(a);
        z.z = r * std::sin(a);
        z.kind = i % 4;
        w.zombies.push_back(z);
    }
    // A copy of the world's generator; the last check draws from both and expects the same value,
    // so groans take no draws from the fight's generator.
    Rng before = w.rng;
    Groans g = groansStart();
    const float dt = 1.0f / 60.0f;
    const int frames = 60 * 60;
    int started = 0, most = 0;
    std::set<uint32_t> who;
    for (int f = 0; f < frames; f++) {
        GroanStart s = {};
        if (groanTick(g, w, 0, 0, dt, s)) {
            // No groan may start before kGroanFirstWait, allowing one frame of rounding.
            EXPECT_GE((float)(f + 1) * dt, kGroanFirstWait - dt) << "a run starts quietly";
            started++;
            who.insert(s.zombie);
            EXPECT_EQ(s.zombie % 2, 0u) << "a near one (ids of odd indices are even)";
            // With ids of index + 1, id - 1 is the zombie's index in the list.
            EXPECT_EQ(s.sound, groanVoice(w.zombies[s.zombie - 1]));
        }
        most = std::max(most, groansSounding(g));
    }
    // After a minute another groan is still waited for.
    EXPECT_GT(g.wait, 0);
    EXPECT_LE(most, kGroansAtOnce);
    EXPECT_GE(most, 2) << "groans overlap";
    EXPECT_GT(started, 10);
    EXPECT_GT(who.size(), 10u) << "not always the same one";
    EXPECT_EQ(rngDraw(before), rngDraw(w.rng));
}

// Every try at once, none finished: the voices fill and the next is refused.
TEST(Groans, TheVoicesFillAndNoMoreBegin) {
    World w;
    for (uint32_t i = 1; i <= 50; i++) {
        Zombie z = {};
        z.alive = true;
        z.id = i;
        z.x = 1;
        w.zombies.push_back(z);
    }
    Groans g = groansStart();
    GroanStart s = {};
    std::set<uint32_t> who;
    for (int v = 0; v < kGroansAtOnce; v++) {
        // Clearing the wait forces a try on every call, and dt 0 lets no groan finish, so each
        // success takes a new voice.
        g.wait = 0;
        ASSERT_TRUE(groanTick(g, w, 0, 0, 0, s)) << v;
        who.insert(s.zombie);
    }
    EXPECT_EQ(groansSounding(g), kGroansAtOnce);
    EXPECT_EQ(who.size(), (size_t)kGroansAtOnce) << "no zombie twice";
    g.wait = 0;
    // With every voice taken, a further try is refused and the count stays the same.
    EXPECT_FALSE(groanTick(g, w, 0, 0, 0, s));
    EXPECT_EQ(groansSounding(g), kGroansAtOnce);
}

TEST(Groans, EachKindInItsVoiceTheBossInHis) {
    Zombie z = {};
    struct Case {
        int kind;
        bool boss;
        int voice;
    } cases[] = {
        {kZombieNormal, false, kSndGroanNormal}, {kZombieRunner, false, kSndGroanRunner},
        {kZombieExploder, false, kSndGroanExploder}, {kZombieHealer, false, kSndGroanHealer},
        {kZombieNormal, true, kSndGroanBoss},
    };
    for (const Case& c : cases) {
        z.kind = c.kind;
        z.boss = c.boss;
        EXPECT_EQ(groanVoice(z), c.voice) << c.kind << (c.boss ? " boss" : "");
    }
}

TEST(Groans, NobodyNearNoGroan) {
    World w;
    Zombie z = {};
    z.alive = true;
    z.id = 1;
    // Placed far out, at 500 along x.
    z.x = 500;
    w.zombies.push_back(z);
    Groans g = groansStart();
    GroanStart s = {};
    // 600 frames is ten seconds at sixty frames a second, so the first wait has passed and still
    // nothing starts.
    for (int f = 0; f < 600; f++) EXPECT_FALSE(groanTick(g, w, 0, 0, 1.0f / 60.0f, s));
}

}  // namespace
