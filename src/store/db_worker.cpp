/*
 * Runs posted jobs one at a time on a single background thread and returns each job's follow-up to
 * the main thread. dbPost appends to queue. workerLoop takes jobs in order, runs each without the
 * lock and moves its done callback to finished, which dbWorkerPoll empties on the main thread.
 * With no thread running, dbPost runs both parts at once.
 */
#include "store/db_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

struct Job {
    std::function<void()> work, done;
};

struct Worker {
    std::mutex mtx;                       // guards the four fields below
    std::condition_variable wake, idle;
    std::deque<Job> queue;
    std::deque<std::function<void()>> finished;
    bool stopping = false;
    bool busy = false;
    std::thread thread;
};

Worker worker;

// Jobs are the game's own code; one that throws must not take the thread
// (and every later save) with it.
void runGuarded(const std::function<void()>& f) {
    try {
        f();
    } catch (...) {
    }
}

void workerLoop() {
    std::unique_lock<std::mutex> lock(worker.mtx);
    for (;;) {
        // The loop ends only when stopping is set and the queue is empty, so dbWorkerStop runs
        // every queued job before join returns.
        worker.wake.wait(lock, [] { return worker.stopping || !worker.queue.empty(); });
        if (worker.queue.empty()) break;   // stopping, and nothing left
        Job job = std::move(worker.queue.front());
        worker.queue.pop_front();
        // busy covers the job that is running but already off the queue; without it dbWorkerFlush
        // could return while that job still runs.
        worker.busy = true;
        lock.unlock();
        runGuarded(job.work);
        lock.lock();
        worker.busy = false;
        if (job.done) worker.finished.push_back(std::move(job.done));
        worker.idle.notify_all();
    }
}

}  // namespace

void dbWorkerStart() {
    if (worker.thread.joinable()) return;
    std::lock_guard<std::mutex> lock(worker.mtx);
    worker.stopping = false;
    try {
        // A std::thread that cannot start throws. The exception is caught and the thread stays
        // unjoinable, so dbPost keeps running jobs inline.
        worker.thread = std::thread(workerLoop);
    } catch (...) {
        // No thread to be had: jobs run on the spot.
    }
}

void dbWorkerStop() {
    if (!worker.thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(worker.mtx);
        worker.stopping = true;
    }
    worker.wake.notify_all();
    worker.thread.join();
    std::lock_guard<std::mutex> lock(worker.mtx);
    worker.finished.clear();
}

void dbPost(std::function<void()> work, std::function<void()> done) {
    if (!worker.thread.joinable()) {
        runGuarded(work);
        if (done) runGuarded(done);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(worker.mtx);
        worker.queue.push_back(Job{std::move(work), std::move(done)});
    }
    worker.wake.notify_one();
}

void dbWorkerPoll() {
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> lock(worker.mtx);
        // Swapped out under the lock and run after the lock is released, so a follow-up can call
        // dbPost, which takes the same mutex, without deadlocking.
        ready.swap(worker.finished);
    }
    for (const auto& f : ready) runGuarded(f);
}

void dbWorkerFlush() {
    if (worker.thread.joinable()) {
        std::unique_lock<std::mutex> lock(worker.mtx);
        worker.idle.wait(lock, [] { return worker.queue.empty() && !worker.busy; });
    }
    dbWorkerPoll();
}
