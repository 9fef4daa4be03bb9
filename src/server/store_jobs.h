// The store's work off the event loop: workers for buys and loads, and an
// in-order queue of credits that keeps them while the database is down and
// writes each once when it is back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/store.h"

const size_t kMaxStoreJobs = 1024;      // waiting buys and loads; past it a buy is "busy"
const int kCreditRetryMs = 1000;        // a credit the database did not take is tried again after this
const int kCreditFlushMs = 1000;        // on shutdown, how long the pending credits may still be tried
const int kCreditFlushRetryMs = 100;    // ...and how often within that time
const unsigned kStoreWorkers = 2;

struct StoreJobs {
    Store* store = nullptr;
    std::string instance;               // random at start: credit ids of this run never meet another's
    uint64_t nextSeq = 1;
    std::mutex mtx;                     // guards everything below
    std::condition_variable wake;       // the workers
    std::condition_variable creditWake; // the credit writer
    std::deque<std::function<void()>> jobs;
    std::deque<StoreCredit> credits;    // oldest first; the front is being written
    bool down = false;                  // the last credit write found the database out of reach
    bool stopping = false;
    std::chrono::steady_clock::time_point flushBy;
    std::vector<std::thread> workers;
    std::thread writer;
};

// Starts the threads on an open store.
bool storeJobsStart(StoreJobs& j, Store& store, std::string& error);

// A job for a worker; false when the queue is full or stopping.
bool storeJobsSubmit(StoreJobs& j, std::function<void()> job);

// Queues a credit (its id given here) to be written in order.
void storeJobsCredit(StoreJobs& j, StoreCredit c);

// Credits not written yet.
size_t storeJobsPending(StoreJobs& j);

// Drops the waiting jobs, tries the pending credits for up to
// kCreditFlushMs, and logs how many were left unwritten.
void storeJobsStop(StoreJobs& j);
