// The database's own thread. Every statement and every password hash runs
// there, one job after another in the order posted, so no commit and no
// 600,000-iteration hash ever holds up a frame. The main thread posts jobs
// and, once a frame, runs the follow-ups of those that have finished.
#pragma once

#include <functional>

// Starts the thread; from then on only jobs touch the connection. Without
// it (a failed start, or tests that want everything at once) a job and its
// follow-up run on the spot.
void dbWorkerStart();

// Runs every job still queued, then ends the thread (at exit, so that the
// last saves are written). Follow-ups not yet polled are dropped.
void dbWorkerStop();

// Main thread. work runs on the database thread; done, when given, runs on
// the main thread in the first dbWorkerPoll after work has finished.
void dbPost(std::function<void()> work, std::function<void()> done = nullptr);

// Main thread, once a frame: runs the follow-ups of finished jobs, in order.
void dbWorkerPoll();

// Main thread: waits until every job posted so far has finished, then polls.
void dbWorkerFlush();
