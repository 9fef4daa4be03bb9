// The input budget as pure rules: what a connection may have read, when
// it must wait, and for how long.
#include <gtest/gtest.h>

#include <chrono>

#include "server/read_budget.h"

namespace {

using std::chrono::milliseconds;

const ReadRates kRates = {1000, 10};   // bytes and lines a second
const size_t kBuffer = 4096;           // what one read could take at most

long long waitMs(const ReadBudget& b, const ReadRates& r) {
    return std::chrono::duration_cast<milliseconds>(budgetWait(b, r)).count();
}

}  // namespace

TEST(ServerReadBudget, BytesComeInTheBurstThenAtTheRate) {
    ReadBudget b;
    LimitTime t0 = std::chrono::steady_clock::now();
    struct Step {
        int at;              // ms after t0
        size_t spend;        // bytes read at that time, if the budget allows
        size_t readSize;     // what budgetReadSize allows first
        long long waitMs;    // and budgetWait
    };
    const Step steps[] = {
        {0, 1800, 2000, 0},     // starts full: two seconds' worth, not the whole buffer
        {0, 0, 0, 312},         // 200 left is under the least worth reading (512)
        {200, 0, 0, 112},       // 400: still waiting
        {312, 512, 512, 0},     // 512: a read
        {312, 0, 0, 512},
        {10000, 0, 2000, 0},    // a long pause fills it to the burst, no more
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        budgetRefill(b, kRates, t0 + milliseconds(s.at));
        EXPECT_EQ(s.readSize, budgetReadSize(b, kRates, kBuffer));
        EXPECT_EQ(s.waitMs, waitMs(b, kRates));
        if (s.spend > 0) budgetSpendBytes(b, s.spend);
    }
    // The buffer bounds a read however full the bucket.
    const size_t small = 1024;
    EXPECT_EQ(small, budgetReadSize(b, kRates, small));
}

TEST(ServerReadBudget, LinesComeInTheBurstThenAtTheRateAndStopReads) {
    ReadBudget b;
    LimitTime t0 = std::chrono::steady_clock::now();
    budgetRefill(b, kRates, t0);
    const int burst = static_cast<int>(kRates.linesPerSec * kReadBurstSec);
    int taken = 0;
    for (int i = 0; i < 3 * burst; i++) taken += budgetTakeLine(b);
    EXPECT_EQ(burst, taken);
    // No line left: no read either, whatever bytes remain.
    EXPECT_EQ(0u, budgetReadSize(b, kRates, kBuffer));
    EXPECT_EQ(100, waitMs(b, kRates));
    budgetRefill(b, kRates, t0 + milliseconds(100));
    EXPECT_TRUE(budgetTakeLine(b));
    EXPECT_FALSE(budgetTakeLine(b));
}

TEST(ServerReadBudget, ASmallBurstIsReadWholeAndSigningInRaisesTheBudget) {
    // A rate whose burst is under the least worth reading: the burst is.
    const ReadRates slow = {100, 1};
    ReadBudget b;
    LimitTime t0 = std::chrono::steady_clock::now();
    budgetRefill(b, slow, t0);
    EXPECT_EQ(200u, budgetReadSize(b, slow, kBuffer));
    budgetSpendBytes(b, 200);
    EXPECT_EQ(0u, budgetReadSize(b, slow, kBuffer));
    EXPECT_EQ(2000, waitMs(b, slow));
    // Under the larger rates the same bucket grows to their burst.
    budgetRefill(b, kRates, t0 + milliseconds(1000));
    EXPECT_EQ(1000u, budgetReadSize(b, kRates, kBuffer));
    budgetRefill(b, kRates, t0 + milliseconds(5000));
    EXPECT_EQ(2000u, budgetReadSize(b, kRates, kBuffer));
}
