#pragma once
// The one way tests wait for a state: poll a condition until it holds or the time is up. Reach
// states through what the code shows (a status, a counter, a hook), never through a sleep, so a
// slow machine cannot quietly test another interleaving. The time-out is only a guard against a
// hang: keep it generous.
#include <chrono>
#include <thread>

namespace Halyard::Testing {

// Runs `idle` between checks (by default a short sleep; a test with an event loop pumps it there).
// True when the condition held; the condition is checked once more when the time is up.
template <class Condition, class Idle>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds timeout, Idle&& idle) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return static_cast<bool>(condition());
        idle();
    }
    return true;
}

template <class Condition>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return WaitUntil(std::forward<Condition>(condition), timeout,
                     [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
}

}  // namespace Halyard::Testing
