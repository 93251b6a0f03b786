#pragma once
// Runs work on the shared ThreadPool; delayed work through the TimerQueue (and then on the pool).
// Consecutive actions may run concurrently and in any order. A failure escaping an action goes to
// ReportUnhandledError.
#include <Halyard/Core/IScheduler.h>

namespace Halyard::Core::Reactive {

class ThreadPoolScheduler final : public IScheduler {
public:
    static SchedulerPtr Instance();

    void Schedule(std::function<void()> action) override;
    DisposablePtr Schedule(std::chrono::milliseconds delay, std::function<void()> action) override;
};

}  // namespace Halyard::Core::Reactive
