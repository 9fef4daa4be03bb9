/*
 * Runs the store's blocking calls off the event loop: a fixed set of worker threads takes queued
 * closures for buys and loads, and one writer thread writes credits strictly one after another.
 * All queues, flags and counters sit under the one StoreJobs mutex. storeJobsCredit gives each
 * credit an id from this run's random instance and a rising sequence. storeJobsStart must run
 * before anything is queued, and storeJobsStop sets stopping once, drops waiting jobs, joins every
 * thread and logs credits still queued.
 */
#include "server/store_jobs.h"

#include <cstdio>

#include "platform/crypto.h"
#include "server/log.h"

namespace {

typedef std::chrono::steady_clock Clock;
const int kInstanceBytes = 8;

void workerLoop(StoreJobs* j) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(j->mtx);
            // A set stopping wins over waiting jobs: the worker returns without running them, and
            // storeJobsStop has already cleared the queue.
            j->wake.wait(lock, [j] { return j->stopping || !j->jobs.empty(); });
            if (j->stopping) return;
            job = std::move(j->jobs.front());
            j->jobs.pop_front();
        }
        // A throwing job costs only itself; the worker stays alive for the next one.
        try {
            job();
        } catch (...) {
            logError("A store job failed inside the server");
        }
    }
}

// The front credit, tried until the database takes it; the next waits for
// it, so an account's credits are written in the order they were earned.
void writerLoop(StoreJobs* j) {
    std::unique_lock<std::mutex> lock(j->mtx);
    bool wokeForStop = false;   // a stop cuts the wait short once, for a last try
    for (;;) {
        j->creditWake.wait(lock, [j] { return j->stopping || !j->credits.empty(); });
        // The wait only ends with no credits when stopping is set, so this is a stop with
        // everything written.
        if (j->credits.empty()) return;   // stopping with nothing left
        if (j->stopping && Clock::now() >= j->flushBy) return;
        // A copy, so the front can stay queued while the lock is dropped for the blocking call;
        // only this thread pops, so the front is still c afterwards.
        StoreCredit c = j->credits.front();
        lock.unlock();
        StoreStatus st = storeCredit(*j->store, c);
        lock.lock();
        if (st == kStoreOk || st == kStoreError) {
            // An error is the statement's, not the link's: trying again
            // would hold every later credit behind it.
            if (st == kStoreError)
                logError("Credit %s for %s could not be written and is dropped", c.id.c_str(),
                         printable(c.account).c_str());
            j->credits.pop_front();
            if (j->down) {
                j->down = false;
                logInfo("Database back: %zu credits still to write", j->credits.size());
            }
            continue;
        }
        if (!j->down) {
            j->down = true;
            logError("Database out of reach: credits are kept (%zu) and written when it is back",
                     j->credits.size());
        }
        Clock::time_point retry = Clock::now() + std::chrono::milliseconds(kCreditRetryMs);
        // Stopping: the database may be back any moment of the last second.
        if (j->stopping)
            retry = std::min(Clock::now() + std::chrono::milliseconds(kCreditFlushRetryMs), j->flushBy);
        // The predicate fires once as soon as stopping is seen, giving an immediate retry.
        // Example: stop while a credit keeps failing, flushBy 1000 ms away: one try at once, then
        // one every 100 ms until flushBy, when the check above returns and leaves the credit
        // queued.
        j->creditWake.wait_until(lock, retry, [j, retry, &wokeForStop] {
            if (j->stopping && !wokeForStop) {
                wokeForStop = true;
                return true;
            }
            return Clock::now() >= retry || (j->stopping && Clock::now() >= j->flushBy);
        });
    }
}

// Eight random bytes become sixteen hex digits; empty when no random source answers, which
// storeJobsStart refuses.
std::string instanceId() {
    unsigned char bytes[kInstanceBytes] = {};
    if (!randomBytes(bytes, sizeof bytes)) return std::string();
    std::string out;
    char hex[3];
    for (unsigned char b : bytes) {
        snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

}  // namespace

bool storeJobsStart(StoreJobs& j, Store& store, std::string& error) {
    j.store = &store;
    j.instance = instanceId();
    if (j.instance.empty()) {
        error = "no random source for the instance id";
        return false;
    }
    try {
        // If a thread cannot be created, storeJobsStop joins the ones already running.
        for (unsigned i = 0; i < kStoreWorkers; i++) j.workers.emplace_back(workerLoop, &j);
        j.writer = std::thread(writerLoop, &j);
    } catch (...) {
        error = "cannot start the store's threads";
        storeJobsStop(j);
        return false;
    }
    return true;
}

bool storeJobsSubmit(StoreJobs& j, std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(j.mtx);
        // A full queue refuses instead of waiting, so the caller can answer at once.
        if (j.stopping || j.jobs.size() >= kMaxStoreJobs) return false;
        j.jobs.push_back(std::move(job));
    }
    j.wake.notify_one();
    return true;
}

void storeJobsCredit(StoreJobs& j, StoreCredit c) {
    {
        std::lock_guard<std::mutex> lock(j.mtx);
        if (j.stopping) return;
        // The id is given under the same lock as the push, so sequence numbers rise in queue
        // order; once stopping, the credit is dropped without an id.
        c.id = j.instance + ":" + std::to_string(j.nextSeq++);
        j.credits.push_back(std::move(c));
    }
    j.creditWake.notify_one();
}

size_t storeJobsPending(StoreJobs& j) {
    std::lock_guard<std::mutex> lock(j.mtx);
    return j.credits.size();
}

void storeJobsStop(StoreJobs& j) {
    {
        std::lock_guard<std::mutex> lock(j.mtx);
        if (j.stopping) return;   // stopped before
        j.stopping = true;
        // The writer's deadline: it keeps trying until then, though a database call already under
        // way can run past it.
        j.flushBy = Clock::now() + std::chrono::milliseconds(kCreditFlushMs);
        j.jobs.clear();
    }
    j.wake.notify_all();
    j.creditWake.notify_all();
    for (std::thread& t : j.workers)
        if (t.joinable()) t.join();
    j.workers.clear();
    if (j.writer.joinable()) j.writer.join();
    // Whatever the writer could not write before flushBy is still queued here.
    size_t left = storeJobsPending(j);
    if (left > 0) logError("Stopping with %zu credits unwritten: the database did not take them in time", left);
}
