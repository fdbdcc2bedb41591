#pragma once
// Waiting for another thread's work in a test: a condition polled until it
// holds, given up after a patience long enough for a slow CI machine and
// short enough that a fault shows. Asserts on what happened, never on how
// long it took.

#include <chrono>
#include <functional>
#include <thread>

inline constexpr std::chrono::seconds EVENTUALLY_PATIENCE{60};

// Whether `condition` came true within EVENTUALLY_PATIENCE.
inline bool Eventually(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + EVENTUALLY_PATIENCE;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
