/*
 * Tests the frame log, which is started with a path, fed phase marks and an end-of-frame world
 * snapshot each frame, and then stopped. The fixture gives each test its own scratch directory and
 * stops the log in teardown, so a test that fails midway leaves no log running into the next.
 * frame() marks the events, update, draw, swap and pace phases in that order and ends the frame
 * with a world built only from the frame's index. A test can therefore rebuild the expected world
 * for any line it reads back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "game/framelog.h"
#include "platform/system.h"
#include "unit/store_scratch.h"

namespace {

class FrameLogTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // makeScratchDir returns an empty string when it fails, and an ASSERT failing in SetUp
        // skips the test body.
        dir = makeScratchDir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        // The log is stopped before its directory is removed, so nothing still writes into it;
        // tests that already stopped the log stop it a second time here.
        frameLogStop();
        removeScratchDir(dir);
    }

    // An unopenable or missing file gives an empty vector, because the first getline fails.
    static std::vector<std::string> linesOf(const std::string& path) {
        std::vector<std::string> lines;
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    // Each field cycles with its own period, so lines differ from one another. For example, i = 0
    // gives wave 1, a wave break, 0 zombies, a boss, 0 bullets and 0 grenades, while i = 513 gives
    // wave 6 and 0 zombies again; 512 is the most zombies this ever makes.
    static FrameWorld world(int i) {
        FrameWorld w = {};
        w.state = 3;
        w.wave = 1 + i / 100;
        w.waveBreak = i % 7 == 0;
        w.zombies = i % 513;
        w.boss = i % 5 == 0;
        w.bullets = i % 3;
        w.grenades = i % 2;
        return w;
    }

    // One frame through every phase, as main's loop marks them.
    static void frame(int i) {
        frameLogMark(kPhaseEvents);
        frameLogMark(kPhaseUpdate);
        frameLogMark(kPhaseDraw);
        frameLogMark(kPhaseSwap);
        frameLogMark(kPhasePace);
        frameLogEndFrame(world(i));
    }
};

// Both a null path and an empty path mean "no log": start reports success, the log stays off,
// frames are accepted, and the directory stays empty.
TEST_F(FrameLogTest, UnsetMeansNoLogAndNothingWritten) {
    EXPECT_TRUE(frameLogStart(nullptr));
    EXPECT_TRUE(frameLogStart(""));
    EXPECT_FALSE(frameLogOn());
    frame(0);
    frameLogStop();
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(FrameLogTest, ABadPathIsOneTaggedLineAndTheGamePlaysOn) {
    std::string path = dir + "/no/such/dir/frames.log";
    testing::internal::CaptureStderr();
    bool ok = frameLogStart(path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(frameLogOn());
    // rfind(prefix, 0) == 0 is a prefix test: the message must start with the tag, not merely
    // contain it.
    EXPECT_EQ(err.rfind("[FRAMELOG] ", 0), 0u) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Marking and ending frames on a log that failed to start must be harmless.
    frame(0);   // and the frames go on without it
}

TEST_F(FrameLogTest, OneLinePerFrameWithItsWorldAndPhasesThatAddUpToTheInterval) {
    std::string path = dir + "/frames.log";
    ASSERT_TRUE(frameLogStart(path.c_str()));
    EXPECT_TRUE(frameLogOn());
    // Two full blocks plus a partial tail of 5, so the test crosses block boundaries, and the tail
    // reaches the file only when the log stops.
    const int n = 2 * kFrameLogBlock + 5;
    for (int i = 0; i < n; i++) frame(i);
    frameLogStop();
    EXPECT_FALSE(frameLogOn());

    std::vector<std::string> lines = linesOf(path);
    ASSERT_EQ(lines.size(), (size_t)n + 1);
    EXPECT_EQ(lines[0], kFrameLogHeader);
    for (int i = 0; i < n; i++) {
        FrameRecord r;
        ASSERT_TRUE(parseFrameRecord(lines[i + 1].c_str(), r)) << lines[i + 1];
        // Frame numbers in the file count from 1, not from 0.
        EXPECT_EQ(r.frame, (uint32_t)i + 1);
        FrameWorld w = world(i);
        EXPECT_EQ(r.world.state, w.state);
        EXPECT_EQ(r.world.wave, w.wave);
        EXPECT_EQ(r.world.waveBreak, w.waveBreak);
        EXPECT_EQ(r.world.zombies, w.zombies);
        EXPECT_EQ(r.world.boss, w.boss);
        EXPECT_EQ(r.world.bullets, w.bullets);
        EXPECT_EQ(r.world.grenades, w.grenades);
        uint32_t sum = 0;
        for (uint32_t p : r.phaseUs) sum += p;
        // Each phase is rounded down to the microsecond on its own.
        EXPECT_LE(sum, r.intervalUs);
        // With six phases of 1.9 µs each (interval 11.4 µs, truncated to 11), each phase truncates
        // to 1, so the sum is 6, and 6 + 6 >= 11 holds.
        EXPECT_GE(sum + kPhaseCount, r.intervalUs);
        // Clocks of their own, each with its own granularity.
        EXPECT_LE(r.cpuUs, r.intervalUs + 20000);
    }
}

// The record written by frame(1) covers the busy loop, and the record written by frame(2) covers
// the sleep.
TEST_F(FrameLogTest, TheCpuColumnCountsTheMainThreadsWork) {
    std::string path = dir + "/frames.log";
    ASSERT_TRUE(frameLogStart(path.c_str()));
    frame(0);
    // Busy for 30 ms of this thread's CPU (however long the machine takes to give it).
    int64_t from = threadCpuMicros();
    // The 10 s wall-clock limit stops the loop on a machine that never gives this thread 30 ms of
    // CPU.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // volatile keeps the loop's arithmetic from being optimised away, so it really burns CPU.
    volatile double x = 1;
    while (threadCpuMicros() - from < 30000 && std::chrono::steady_clock::now() < end) x = x * 1.0000001 + 1e-9;
    frame(1);
    // Waiting takes no CPU.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    frame(2);
    frameLogStop();
    std::vector<std::string> lines = linesOf(path);
    ASSERT_EQ(lines.size(), 4u);
    FrameRecord busy, idle;
    // lines[0] is the header, so lines[2] is frame(1)'s record and lines[3] is frame(2)'s.
    ASSERT_TRUE(parseFrameRecord(lines[2].c_str(), busy));
    ASSERT_TRUE(parseFrameRecord(lines[3].c_str(), idle));
    EXPECT_GE(busy.cpuUs, 30000u);
    EXPECT_GE(idle.intervalUs, 50000u);
    // Half the interval is a loose bound that leaves room for the granularity of the CPU clock.
    EXPECT_LT(idle.cpuUs, idle.intervalUs / 2);
}

TEST_F(FrameLogTest, FullBlocksAreWrittenWhileTheGameRuns) {
    std::string path = dir + "/frames.log";
    ASSERT_TRUE(frameLogStart(path.c_str()));
    for (int i = 0; i < kFrameLogBlock + 10; i++) frame(i);
    // The writer thread gets to it within moments; 15 s is a bound, not a wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Polls every 5 ms until the header and one full block are in the file, or until the deadline
    // passes.
    while (linesOf(path).size() < (size_t)kFrameLogBlock + 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Exactly one block: the 10 frames after it must not be written until the log stops.
    EXPECT_EQ(linesOf(path).size(), (size_t)kFrameLogBlock + 1) << "the first block is in the file before the log stops";
    frameLogStop();
    // The header, the full block and the 10 tail frames.
    EXPECT_EQ(linesOf(path).size(), (size_t)kFrameLogBlock + 11);
}

// A second start truncates the file and restarts the frame count at 1.
TEST_F(FrameLogTest, ARestartedLogStartsAFreshFile) {
    std::string path = dir + "/frames.log";
    ASSERT_TRUE(frameLogStart(path.c_str()));
    for (int i = 0; i < 3; i++) frame(i);
    frameLogStop();
    ASSERT_TRUE(frameLogStart(path.c_str()));
    frame(0);
    frameLogStop();
    std::vector<std::string> lines = linesOf(path);
    ASSERT_EQ(lines.size(), 2u);
    FrameRecord r;
    ASSERT_TRUE(parseFrameRecord(lines[1].c_str(), r));
    EXPECT_EQ(r.frame, 1u);
}

TEST(FrameRecordText, ReadsBackWhatItWritesAndRefusesOtherLines) {
    FrameRecord r = {};
    r.frame = 77;
    r.intervalUs = 16667;
    for (int i = 0; i < kPhaseCount; i++) r.phaseUs[i] = 100u * (uint32_t)(i + 1);
    r.cpuUs = 4321;
    // The field order is state, wave, waveBreak, zombies, boss, bullets, grenades, as the expected
    // text below shows.
    r.world = {1, 5, true, 512, true, 9, 2};
    char line[256];
    int n = formatFrameRecord(r, line, sizeof line);
    ASSERT_GT(n, 0);
    // The line reads frame, interval, state name (state 1 is "menu"), wave, break and boss as 0/1,
    // zombies, bullets, grenades, the six phase times and finally CPU.
    EXPECT_STREQ(line, "77 16667 menu 5 1 512 1 9 2 100 200 300 400 500 600 4321");
    FrameRecord back;
    ASSERT_TRUE(parseFrameRecord(line, back));
    EXPECT_EQ(back.frame, 77u);
    EXPECT_EQ(back.intervalUs, 16667u);
    EXPECT_EQ(back.world.state, 1);
    EXPECT_EQ(back.world.zombies, 512);
    EXPECT_TRUE(back.world.boss);
    EXPECT_EQ(back.phaseUs[kPhaseOther], 600u);
    EXPECT_EQ(back.cpuUs, 4321u);
    // The header line, an unknown state name and a line cut short are all rejected.
    EXPECT_FALSE(parseFrameRecord(kFrameLogHeader, back));
    EXPECT_FALSE(parseFrameRecord("77 16667 lobby 5 1 512 1 9 2 100 200 300 400 500 600 4321", back));
    EXPECT_FALSE(parseFrameRecord("77 16667 play 5 1 512", back));
}

}  // namespace
