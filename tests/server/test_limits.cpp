// The server's limits as pure rules: the sign-in throttle, rates, caps and
// the cut of a long chat message.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "server/limits.h"
#include "server/log.h"
#include "server/throttle.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The keys of an IPv4 host, which has just the one.
AddressKeys host(const std::string& addr) { return {{addr, 1}}; }

// One finished sign-in that failed on its password.
void failOnce(SignInThrottle& t, const AddressKeys& keys, ThrottleTime now) {
    throttleStarted(t, keys, false, now);
    throttleFinished(t, keys, false, true, now);
}

void failOnce(SignInThrottle& t, const std::string& addr, ThrottleTime now) { failOnce(t, host(addr), now); }

}  // namespace

TEST(ServerThrottle, LocksOutAfterRepeatedFailuresAndForgivesLater) {
    SignInThrottle t;
    ThrottleTime t0 = std::chrono::steady_clock::now();
    struct Step {
        int at;            // seconds after t0
        bool fail;         // a failure to count, else just a question
        const char* addr;
        bool allowed;      // the answer to throttleCheck, asked first
    };
    const Step steps[] = {
        {0, true, "a", true},   {1, true, "a", true},   {2, true, "a", true},
        {3, true, "a", true},   {4, true, "a", true},   // the fifth locks a out
        {5, false, "a", false}, {5, false, "b", true},  // b is not a
        {63, false, "a", false}, {64, false, "a", true},  // the lockout ends
        {65, true, "a", true},  {66, false, "a", true},   // counting starts again
        // Failures spread wider than the window never add up.
        {100, true, "c", true}, {130, true, "c", true}, {161, true, "c", true},
        {192, true, "c", true}, {223, true, "c", true}, {254, false, "c", true},
    };
    for (const Step& s : steps) {
        ThrottleTime now = t0 + seconds(s.at);
        EXPECT_EQ(s.allowed, throttleCheck(t, host(s.addr), false, now) == kThrottleAllow) << s.at << " " << s.addr;
        if (s.fail) failOnce(t, s.addr, now);
    }
}

TEST(ServerThrottle, ChecksInFlightCountAgainstTheBudget) {
    SignInThrottle t;
    ThrottleTime now = std::chrono::steady_clock::now();
    // Two at once, no more, however many connections ask.
    throttleStarted(t, host("a"), false, now);
    throttleStarted(t, host("a"), false, now);
    EXPECT_EQ(kThrottleBusy, throttleCheck(t, host("a"), false, now));
    EXPECT_EQ(kThrottleAllow, throttleCheck(t, host("b"), false, now));
    // Three failures back and two more in flight: the fifth guess is
    // already spent while its answer is still being worked out.
    throttleFinished(t, host("a"), false, true, now);
    throttleFinished(t, host("a"), false, true, now);
    failOnce(t, "a", now);
    throttleStarted(t, host("a"), false, now);
    EXPECT_EQ(kThrottleAllow, throttleCheck(t, host("a"), false, now));
    throttleStarted(t, host("a"), false, now);
    EXPECT_EQ(kThrottleBusy, throttleCheck(t, host("a"), false, now));
    throttleFinished(t, host("a"), false, true, now);
    EXPECT_EQ(kThrottleLockedOut, throttleCheck(t, host("a"), false, now));
    throttleFinished(t, host("a"), false, true, now);   // the fifth failure locks out for a minute
    EXPECT_EQ(kThrottleLockedOut, throttleCheck(t, host("a"), false, now + seconds(59)));
    EXPECT_EQ(kThrottleAllow, throttleCheck(t, host("a"), false, now + seconds(61)));
}

TEST(ServerThrottle, RegistrationsHaveAnHourlyBudgetPerAddress) {
    SignInThrottle t;
    ThrottleTime t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < t.maxRegistrations; i++) {
        ThrottleTime now = t0 + seconds(i);
        ASSERT_EQ(kThrottleAllow, throttleCheck(t, host("a"), true, now)) << i;
        throttleStarted(t, host("a"), true, now);
        throttleFinished(t, host("a"), true, false, now);
    }
    EXPECT_EQ(kThrottleRegistrations, throttleCheck(t, host("a"), true, t0 + seconds(10)));
    // Registrations being hashed take the same slots as sign-ins.
    throttleStarted(t, host("b"), true, t0);
    throttleStarted(t, host("b"), true, t0);
    EXPECT_EQ(kThrottleBusy, throttleCheck(t, host("b"), false, t0));
    throttleFinished(t, host("b"), true, false, t0);
    throttleFinished(t, host("b"), true, false, t0);
    EXPECT_EQ(kThrottleAllow, throttleCheck(t, host("a"), false, t0 + seconds(10)));   // signing in still works
    EXPECT_EQ(kThrottleAllow, throttleCheck(t, host("b"), true, t0 + seconds(10)));
    EXPECT_EQ(kThrottleAllow, throttleCheck(t, host("a"), true, t0 + seconds(3600)));   // the first one aged out
}

TEST(ServerThrottle, TheTableStaysBoundedButKeepsChecksInFlight) {
    SignInThrottle t;
    t.maxEntries = 100;
    ThrottleTime t0 = std::chrono::steady_clock::now();
    throttleStarted(t, host("busy"), false, t0);
    for (int i = 0; i < 10000; i++)
        failOnce(t, "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), t0 + milliseconds(i));
    EXPECT_LE(t.byAddress.size(), 100u);
    EXPECT_EQ(1u, t.byAddress.count("10.0.39.15"));   // the newest is kept
    ASSERT_EQ(1u, t.byAddress.count("busy"));          // its answer must find it
    EXPECT_EQ(1, t.byAddress["busy"].inFlight);
}

TEST(ServerLimits, AddressesCountByHostOrIpv6Prefix) {
    struct Case {
        const char* address;
        const char* key;
    };
    const Case cases[] = {
        {"127.0.0.2", "127.0.0.2"},
        {"::ffff:192.0.2.7", "192.0.2.7"},   // IPv4 mapped into IPv6 is still that host
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},   // same /64, same key
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.key, addressKey(asio::ip::make_address(c.address))) << c.address;
}

TEST(ServerLimits, TheConnectionCapStaysUnderTheFileLimit) {
    EXPECT_EQ(1024 - kReservedDescriptors, connectionCap(1024, 0));
    EXPECT_EQ(1024 - kReservedDescriptors, connectionCap(1024, 5000));   // lowered to fit
    EXPECT_EQ(100, connectionCap(1024, 100));
    EXPECT_EQ(1, connectionCap(10, 0));   // a tiny limit still serves someone
}

TEST(ServerLimits, RatesAllowTheBurstThenTheSteadyRate) {
    RateBucket b;
    LimitTime t0 = std::chrono::steady_clock::now();
    int taken = 0;
    for (int i = 0; i < 20; i++) taken += rateTake(b, 3, 5, t0);
    EXPECT_EQ(5, taken);   // the burst, all at once
    // A second later three more, and no fourth.
    taken = 0;
    for (int i = 0; i < 20; i++) taken += rateTake(b, 3, 5, t0 + seconds(1));
    EXPECT_EQ(3, taken);
    // A long pause refills to the burst, never beyond.
    taken = 0;
    for (int i = 0; i < 20; i++) taken += rateTake(b, 3, 5, t0 + seconds(100));
    EXPECT_EQ(5, taken);
}

TEST(ServerLimits, ChatIsCutAtACharacterBoundary) {
    struct Case {
        std::string text;
        size_t max;
        std::string want;
    };
    const std::string ya = "\xD1\x8F";            // я, two bytes
    const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
    const std::vector<Case> cases = {
        {"hello", 255, "hello"},
        {std::string(300, 'a'), 255, std::string(255, 'a')},
        {std::string(254, 'a') + ya, 255, std::string(254, 'a')},   // я would be split: it goes whole
        {std::string(253, 'a') + ya + "b", 255, std::string(253, 'a') + ya},
        {std::string(252, 'a') + emoji, 255, std::string(252, 'a')},
        {std::string(128, '\xD1') , 255, std::string(128, '\xD1')},   // short enough: untouched
    };
    for (const Case& c : cases) {
        std::string t = c.text;
        cutUtf8(t, c.max);
        EXPECT_EQ(c.want, t) << c.text.size();
    }
}

// A name cut for the log ends where a character begins, or the line is not
// UTF-8; a short one is left whole, control bytes made visible.
TEST(ServerLog, PrintableCutsAtACharacterBoundary) {
    struct Row {
        const char* what;
        std::string text, expected;
    };
    const std::string a63(63, 'a'), a62(62, 'a');
    const Row rows[] = {
        {"short", "ann", "ann"},
        {"control bytes", "a\tb\x7f", "a?b?"},
        {"exactly 64 bytes", std::string(64, 'a'), std::string(64, 'a')},
        {"ASCII past 64", std::string(70, 'a'), std::string(64, 'a') + "..."},
        {"two-byte letter across the cut", a63 + "\u0436zz", a63 + "..."},
        {"three-byte sign across the cut", a62 + "\u20acz", a62 + "..."},
        {"four-byte sign across the cut", a62 + "\U0001F600", a62 + "..."},
        {"two-byte letter ending at the cut", a62 + "\u0436z", a62 + "\u0436..."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.expected, printable(r.text));
    }
}

// ---- IPv6 prefixes -------------------------------------------------------------

TEST(ServerLimits, Ipv6CountsByItsSlash64Slash56AndSlash48) {
    struct Row {
        const char* address;
        std::vector<std::string> keys;   // finest first
    };
    const Row rows[] = {
        {"127.0.0.2", {"127.0.0.2"}},
        {"::ffff:192.0.2.7", {"192.0.2.7"}},   // IPv4 mapped into IPv6 is one host, no prefixes
        {"2001:db8:1:2:3:4:5:6", {"2001:db8:1:2::/64", "2001:db8:1::/56", "2001:db8:1::/48"}},
        {"2001:db8:1:2ff::1", {"2001:db8:1:2ff::/64", "2001:db8:1:200::/56", "2001:db8:1::/48"}},
        {"2001:db8:1:ff00::1", {"2001:db8:1:ff00::/64", "2001:db8:1:ff00::/56", "2001:db8:1::/48"}},
        {"2001:db8:ffff:ffff:ffff::1", {"2001:db8:ffff:ffff::/64", "2001:db8:ffff:ff00::/56", "2001:db8:ffff::/48"}},
        {"::1", {"::/64", "::/56", "::/48"}},
    };
    const int ipv6Shares[] = {1, kShare56, kShare48};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.address);
        asio::ip::address a = asio::ip::make_address(r.address);
        AddressKeys keys = addressKeys(a);
        ASSERT_EQ(r.keys.size(), keys.size());
        for (size_t i = 0; i < keys.size(); i++) {
            EXPECT_EQ(r.keys[i], keys[i].key);
            EXPECT_EQ(keys.size() == 1 ? 1 : ipv6Shares[i], keys[i].share);
        }
        EXPECT_EQ(addressKey(a), keys.front().key);   // the finest is the address the log names
    }
}

namespace {

// Steps from one IPv6 site under perAddress 2: each /64, each /56 and the
// /48 fill up in turn; the key named is the one that refuses, empty when
// the connection is let in.
struct PrefixStep {
    const char* address;
    int times;
    const char* refusedBy;
};

const int kPrefixTestCap = 2;

const PrefixStep kPrefixSteps[] = {
    {"2001:db8:1:1::1", 2, ""},
    {"2001:db8:1:1::2", 1, "2001:db8:1:1::/64"},   // the same /64
    {"2001:db8:1:2::1", 2, ""},
    {"2001:db8:1:3::1", 2, ""},
    {"2001:db8:1:4::1", 2, ""},                    // four /64s fill the /56: 2 x kShare56
    {"2001:db8:1:5::1", 1, "2001:db8:1::/56"},     // a fresh /64 of that /56
    {"2001:db8:1:100::1", 2, ""},
    {"2001:db8:1:101::1", 2, ""},
    {"2001:db8:1:102::1", 2, ""},
    {"2001:db8:1:103::1", 2, ""},
    {"2001:db8:1:200::1", 2, ""},
    {"2001:db8:1:201::1", 2, ""},
    {"2001:db8:1:202::1", 2, ""},
    {"2001:db8:1:203::1", 2, ""},
    {"2001:db8:1:300::1", 2, ""},
    {"2001:db8:1:301::1", 2, ""},
    {"2001:db8:1:302::1", 2, ""},
    {"2001:db8:1:303::1", 2, ""},                  // four full /56s fill the /48: 2 x kShare48
    {"2001:db8:1:400::1", 1, "2001:db8:1::/48"},   // a fresh /56 of that /48
    {"2001:db8:2::1", 2, ""},                      // another site
    {"192.0.2.1", 2, ""},
    {"192.0.2.1", 1, "192.0.2.1"},
};

}  // namespace

TEST(ServerLimits, Ipv6PrefixesCapConnectionsAtTheirShare) {
    static_assert(kShare56 == 4 && kShare48 == 16, "the steps fill four /64s a /56 and four /56s the /48");
    std::map<std::string, int> open;
    for (const PrefixStep& step : kPrefixSteps) {
        for (int i = 0; i < step.times; i++) {
            SCOPED_TRACE(std::string(step.address) + " #" + std::to_string(i));
            AddressKeys keys = addressKeys(asio::ip::make_address(step.address));
            const AddressKey* full = keyAtCap(open, keys, kPrefixTestCap);
            EXPECT_EQ(step.refusedBy, std::string(full ? full->key : ""));
            if (!full)
                for (const AddressKey& k : keys) open[k.key]++;
        }
    }
}

TEST(ServerLimits, Ipv6PrefixesRateNewConnectionsAtTheirShare) {
    // A burst of 2 per /64, none refilled: the same steps as the caps.
    LimitTime now = std::chrono::steady_clock::now();
    const double kNoRefill = 1e-9;
    std::map<std::string, RateBucket> buckets;
    for (const PrefixStep& step : kPrefixSteps) {
        for (int i = 0; i < step.times; i++) {
            SCOPED_TRACE(std::string(step.address) + " #" + std::to_string(i));
            AddressKeys keys = addressKeys(asio::ip::make_address(step.address));
            const AddressKey* over = rateTakeAll(buckets, keys, kNoRefill, kPrefixTestCap, now);
            EXPECT_EQ(step.refusedBy, std::string(over ? over->key : ""));
        }
    }
}

TEST(ServerThrottle, Ipv6PrefixesShareTheFailureBudget) {
    SignInThrottle t;
    ThrottleTime now = std::chrono::steady_clock::now();
    // One failure from each fresh /64: the /56 has room for maxFailures x
    // kShare56 of them, the /48 for maxFailures x kShare48.
    auto fromSubnet = [](int home, int net) {
        char text[64];
        snprintf(text, sizeof text, "2001:db8:1:%x%02x::1", home, net);
        return addressKeys(asio::ip::make_address(text));
    };
    const int perHome = t.maxFailures * kShare56, perSite = t.maxFailures * kShare48;
    int failed = 0;
    for (int home = 0; failed < perSite; home++)
        for (int net = 0; net < perHome && failed < perSite; net++, failed++) {
            SCOPED_TRACE(std::to_string(home) + "/" + std::to_string(net));
            ASSERT_EQ(kThrottleAllow, throttleCheck(t, fromSubnet(home, net), false, now));
            failOnce(t, fromSubnet(home, net), now);
        }
    // The first /56 is full; so is the /48, even for a /56 of it never seen.
    EXPECT_EQ(kThrottleLockedOut, throttleCheck(t, fromSubnet(0, perHome), false, now));
    EXPECT_EQ(kThrottleLockedOut, throttleCheck(t, fromSubnet(0xf, 0), false, now));
    EXPECT_EQ(kThrottleAllow, throttleCheck(t, addressKeys(asio::ip::make_address("2001:db8:2::1")), false, now));
    EXPECT_EQ(kThrottleAllow, throttleCheck(t, host("192.0.2.1"), false, now));
}

// ---- Guesses at one account --------------------------------------------------

TEST(ServerAccountDelay, FreeFailuresThenADoublingWaitUpToTheCap) {
    AccountThrottle t;   // as shipped: 3 free, 4 s, 60 s at most
    struct Row {
        int failures;
        int seconds;
    };
    const Row rows[] = {{0, 0},  {1, 0},  {2, 0},  {3, 4},  {4, 8},      {5, 16},
                        {6, 32}, {7, 60}, {8, 60}, {40, 60}, {1000000, 60}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.failures);
        EXPECT_EQ(r.seconds, accountDelay(t, r.failures).count());
    }
    AccountThrottle none;
    none.freeFailures = 0;
    EXPECT_EQ(none.firstDelay, accountDelay(none, 0));
    EXPECT_EQ(none.maxDelay, accountDelay(none, 1000000));
}

namespace {

struct Guessing {
    AccountThrottle t;
    ThrottleTime t0 = std::chrono::steady_clock::now();
    std::vector<ThrottleTime> started;   // the checks that went to the workers
    uint64_t nextTicket = 1;

    // A wrong guess from `from`: checked at once (and failing at once) or waiting.
    void ask(const std::string& from, ThrottleTime now) {
        if (accountAsk(t, "ann", nextTicket++, from, now)) fail(now);
    }
    void fail(ThrottleTime now) {
        started.push_back(now);
        accountFinished(t, "ann", kAccountWrongPassword, now);
    }
    // The clock runs on in small steps; every turn that comes fails at once.
    // The tickets called, in order.
    std::vector<uint64_t> runUntil(ThrottleTime end, std::chrono::milliseconds step) {
        std::vector<uint64_t> called;
        for (ThrottleTime now = t0; now <= end; now += step)
            for (const AccountCall& c : accountDue(t, now)) {
                called.push_back(c.ticket);
                fail(now);
            }
        return called;
    }
};

}  // namespace

TEST(ServerAccountTurns, ParallelGuessesFromManyAddressesAreCheckedNoFasterThanTheDelays) {
    Guessing g;
    const int kGuesses = 100, kHosts = 20;
    for (int i = 0; i < kGuesses; i++) g.ask("127.0.0." + std::to_string(2 + i % kHosts), g.t0);
    g.runUntil(g.t0 + seconds(60), milliseconds(100));
    // At 0 s the free three, then 4, 12, 28 and 60 s: seven in the first minute.
    const int expectedAt[] = {0, 0, 0, 4, 12, 28, 60};
    ASSERT_EQ(std::size(expectedAt), g.started.size());
    for (size_t i = 0; i < g.started.size(); i++)
        EXPECT_EQ(seconds(expectedAt[i]), g.started[i] - g.t0) << i;
    EXPECT_EQ(size_t(kGuesses) - g.started.size(), g.t.byName["ann"].waiting.size());   // waiting, not refused
}

TEST(ServerAccountTurns, TheOwnerIsCheckedAtTheNextTurnAheadOfOlderGuesses) {
    Guessing g;
    const int kHosts = 20;
    for (int i = 0; i < 100; i++) g.ask("10.0.0." + std::to_string(i % kHosts), g.t0);
    g.runUntil(g.t0 + seconds(5), milliseconds(100));   // four checked: the next turn is 8 s after the fourth
    ASSERT_EQ(4u, g.started.size());
    ThrottleTime asked = g.t0 + seconds(6);
    const uint64_t owner = 1000;
    EXPECT_FALSE(accountAsk(g.t, "ann", owner, "192.0.2.1", asked));
    EXPECT_EQ(g.t0 + seconds(12), accountNextTurn(g.t, "ann", asked));
    EXPECT_TRUE(accountDue(g.t, g.t0 + seconds(12) - milliseconds(1)).empty());
    std::vector<AccountCall> due = accountDue(g.t, g.t0 + seconds(12));
    ASSERT_EQ(1u, due.size());
    EXPECT_EQ(owner, due[0].ticket);
    EXPECT_EQ("ann", due[0].name);
    // A right password does not count; the delay runs on from the last failure.
    accountFinished(g.t, "ann", kAccountRightPassword, g.t0 + seconds(12));
    EXPECT_EQ(g.t0 + seconds(12), accountNextTurn(g.t, "ann", g.t0 + seconds(12)));
}

TEST(ServerAccountTurns, AddressesServedLongestAgoGoFirstTheNewestAmongEquals) {
    AccountThrottle t;
    t.freeFailures = 0;
    ThrottleTime t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(accountAsk(t, "ann", 1, "a", t0));
    accountFinished(t, "ann", kAccountWrongPassword, t0);
    // a again, then b and c, none yet served; then a withdrawn one.
    EXPECT_FALSE(accountAsk(t, "ann", 2, "a", t0 + seconds(1)));
    EXPECT_FALSE(accountAsk(t, "ann", 3, "b", t0 + seconds(2)));
    EXPECT_FALSE(accountAsk(t, "ann", 4, "c", t0 + seconds(3)));
    EXPECT_FALSE(accountAsk(t, "ann", 5, "d", t0 + seconds(3)));
    accountWithdraw(t, "ann", 5);
    std::vector<uint64_t> order;
    ThrottleTime now = t0;
    for (int turn = 0; turn < 3; turn++) {
        now = accountNextTurn(t, "ann", now);
        std::vector<AccountCall> due = accountDue(t, now);
        ASSERT_EQ(1u, due.size());
        order.push_back(due[0].ticket);
        accountFinished(t, "ann", kAccountWrongPassword, now);
    }
    EXPECT_EQ((std::vector<uint64_t>{4, 3, 2}), order);
    EXPECT_TRUE(t.byName["ann"].waiting.empty());
}

TEST(ServerAccountTurns, OneCheckAtATimeAndFailuresForgottenAfterAQuietSpell) {
    AccountThrottle t;
    ThrottleTime t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(accountAsk(t, "ann", 1, "a", t0));
    EXPECT_FALSE(accountAsk(t, "ann", 2, "b", t0));   // free, but the name is busy
    EXPECT_TRUE(accountAsk(t, "bob", 3, "b", t0));    // another name is not
    accountFinished(t, "ann", kAccountNotChecked, t0);
    std::vector<AccountCall> due = accountDue(t, t0);
    ASSERT_EQ(1u, due.size());
    EXPECT_EQ(2u, due[0].ticket);
    accountFinished(t, "ann", kAccountWrongPassword, t0);
    for (int i = 0; i < 10; i++) {
        ThrottleTime now = accountNextTurn(t, "ann", t0);
        ASSERT_TRUE(accountAsk(t, "ann", 10 + i, "a", now));
        accountFinished(t, "ann", kAccountWrongPassword, now);
    }
    ThrottleTime last = accountNextTurn(t, "ann", t0) - t.maxDelay;   // the eleventh failure
    EXPECT_EQ(11, t.byName["ann"].failures);
    ThrottleTime late = last + t.forgetAfter - seconds(1);
    ASSERT_TRUE(accountAsk(t, "ann", 30, "a", late));   // the wait is long over, the failures still count
    accountFinished(t, "ann", kAccountWrongPassword, late);
    EXPECT_FALSE(accountAsk(t, "ann", 31, "a", late + seconds(1)));
    accountWithdraw(t, "ann", 31);
    EXPECT_TRUE(accountAsk(t, "ann", 32, "a", late + t.forgetAfter));   // after a quiet spell: free again
    EXPECT_EQ(0, t.byName["ann"].failures);
    accountFinished(t, "ann", kAccountRightPassword, late + t.forgetAfter);
    EXPECT_EQ(0u, t.byName.count("ann"));   // nothing left to remember
}

TEST(ServerAccountTurns, TheTableStaysBoundedAndKeepsTheNamesUnderAttack) {
    AccountThrottle t;
    t.maxEntries = 100;
    ThrottleTime now = std::chrono::steady_clock::now();
    for (int i = 0; i < 7; i++) {
        now = accountNextTurn(t, "ann", now);
        ASSERT_TRUE(accountAsk(t, "ann", 1, "a", now));
        accountFinished(t, "ann", kAccountWrongPassword, now);
    }
    ASSERT_TRUE(accountAsk(t, "busy", 2, "b", now));   // being checked: its answer must find it
    for (int i = 0; i < 10000; i++) {
        std::string name = "name" + std::to_string(i);
        ASSERT_TRUE(accountAsk(t, name, 3, "c", now + milliseconds(i)));
        accountFinished(t, name, kAccountWrongPassword, now + milliseconds(i));
    }
    EXPECT_LE(t.byName.size(), 100u);
    ASSERT_EQ(1u, t.byName.count("ann"));
    EXPECT_EQ(7, t.byName["ann"].failures);
    ASSERT_EQ(1u, t.byName.count("busy"));
    EXPECT_TRUE(t.byName["busy"].checking);
    EXPECT_EQ(1u, t.byName.count("name9999"));   // the newest is kept
}

// ---- Log groups ------------------------------------------------------------------

TEST(ServerLog, GroupsTellTheFirstAtOnceAndTheRestEveryFewSeconds) {
    static_assert(kLogGroupGapSec == 5, "the rows below are in steps of the gap");
    enum Act { kTake, kHold, kDue, kQuiet };
    struct Row {
        int at;   // seconds
        Act act;
        int expected;   // what take or due return; quiet as 0 or 1
    };
    const Row rows[] = {
        {0, kQuiet, 1}, {0, kTake, 1},  {1, kTake, 0}, {2, kHold, 0}, {3, kDue, 0},  {4, kQuiet, 0},
        {5, kDue, 2},   {6, kTake, 0},  {9, kDue, 0},  {10, kDue, 1}, {14, kQuiet, 0}, {15, kQuiet, 1},
        {16, kTake, 1}, {17, kHold, 0}, {18, kDue, 0},
    };
    LogGroup g;
    LogTime t0 = std::chrono::steady_clock::now();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.at);
        LogTime now = t0 + seconds(r.at);
        switch (r.act) {
        case kTake: EXPECT_EQ(r.expected, logGroupTake(g, now)); break;
        case kHold: logGroupHold(g); break;
        case kDue: EXPECT_EQ(r.expected, logGroupDue(g, now)); break;
        case kQuiet: EXPECT_EQ(r.expected == 1, logGroupQuiet(g, now)); break;
        }
    }
    EXPECT_EQ(1, logGroupDue(g, t0 + seconds(18), true));   // told at once when the server stops
}
