#pragma once
// One timer thread for every delay in the process; callbacks run on the pool, never on the timer
// thread, so a slow callback cannot hold up other timers. A failing callback goes to
// ReportUnhandledError.
#include <chrono>
#include <functional>

#include <Halyard/Core/Disposable.h>

namespace Halyard::Core {

class TimerQueue {
public:
    // Runs the action once after the delay. Disposing the result cancels it if it has not started.
    static DisposablePtr Schedule(std::chrono::milliseconds delay, std::function<void()> action);
    // Runs the action after the delay on the timer thread itself; only for tiny actions
    // (completing a promise, posting work).
    static DisposablePtr ScheduleInline(std::chrono::milliseconds delay, std::function<void()> action);
};

}  // namespace Halyard::Core
