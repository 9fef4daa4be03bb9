// Server accounts: the store's users table with PBKDF2 verifiers (the same
// code as the game's local accounts), checked on worker threads so that a
// sign-in never holds up the event loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/moderation.h"
#include "server/store.h"
#include "store/verifier.h"

struct AuthResult {
    bool ok;
    bool wrongPassword;    // a failed login: counts towards the throttle
    std::string message;   // shown to the player
    const char* code = "";      // a refusal's code on the wire (wrong_credentials...)
    std::string name;      // once ok: the account's name as stored
    bool unavailable = false;   // the store could not be reached: nothing was checked
    bool taken = false;         // a registration's name is someone's already
    Progress progress = {};     // once ok: the account's progress, read on the worker
    Standing standing;          // once ok: its bans, mute and role, read on the worker
};

// Told to a sign-in while the store is out of reach.
const char kStoreUnavailableMessage[] = "Service unavailable, try again later";

struct AuthJob {
    bool isRegister;
    std::string user;
    std::string password;                         // wiped once used
    std::string address;                          // who asked: workers take turns between them
    std::string ip;                               // the connection's own address, for bans
    std::function<void(const AuthResult&)> done;  // called on the worker
    std::chrono::steady_clock::time_point queued;  // set by accountsSubmit
};

struct Accounts {
    Store* store = nullptr;
    std::unique_ptr<Store> own;       // the store opened by accountsOpen's file form
    int iterations = 600000;
    unsigned workerCount = 0;         // 0: by the cores; a test races more
    char unknownUserVerifier[kVerifierCap] = {};
    std::mutex mtx;                   // guards jobs and stopping
    std::condition_variable wake;
    std::deque<AuthJob> jobs;
    bool stopping = false;
    std::map<std::string, uint64_t> lastServed;   // address -> turn it was last served at
    uint64_t turns = 0;
    std::vector<std::thread> workers;
};

// A bound on waiting jobs; one connection has at most one at a time.
const size_t kMaxAuthJobs = 1024;

// A stored verifier claiming more than this many times the configured
// iteration count is taken for damage: checking it would let one row
// (or whoever wrote it) tie up a worker for minutes.
const int kMaxIterationsFactor = 10;

// Starts the workers on an open store. False, with the reason in error,
// when they cannot start.
bool accountsOpen(Accounts& a, Store& store, int iterations, std::string& error);
// The same on a store of its own, opened on target (see storeOpen): false
// when it cannot be used or is damaged, for a server must not run on it.
bool accountsOpen(Accounts& a, const std::string& target, int iterations, std::string& error);

// Queues a job; false when the queue is full or the accounts are closing.
bool accountsSubmit(Accounts& a, AuthJob job);

// Lets the running jobs finish, drops the waiting ones, closes a store of its own.
void accountsClose(Accounts& a);

// Overwrites a password where it lies, then empties the string.
void wipe(std::string& s);

// A registration's password holding a NUL byte (see passwordHoldsNul); a
// sign-in with one is simply a wrong password.
const char kNulPasswordProblem[] = "Password must not contain a NUL character";

// The waiting job of the address served longest ago, the oldest of its
// jobs, now marked served: one address flooding sign-ins waits its turn
// behind everyone else rather than pushing them back. At least one job
// waits; under a.mtx.
std::deque<AuthJob>::iterator fairestJob(Accounts& a);

// Nullptr for a name a new account may take, otherwise why not. The
// client reads names up to the next quote and shows at most 32 bytes, so
// quotes, backslashes and control bytes are refused; nameProblem adds the
// Unicode rules.
const char* usernameProblem(const std::string& name);

// The code a refusal for usernameProblem's answer carries on the wire.
const char* usernameProblemCode(const char* problem);
