// Polling for something another thread or process will do, with a bound so
// that a test fails instead of hanging.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

const int kWaitUntilMs = 15000;   // generous: nothing waited for should take a second

inline bool waitUntil(const std::function<bool()>& done, int ms = kWaitUntilMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
