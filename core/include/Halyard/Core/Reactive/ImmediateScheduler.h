#pragma once
// Runs work at once on the calling thread; a delayed action blocks the caller for the delay.
#include <Halyard/Core/IScheduler.h>

namespace Halyard::Core::Reactive {

class ImmediateScheduler final : public IScheduler {
public:
    static SchedulerPtr Instance();

    void Schedule(std::function<void()> action) override;
    DisposablePtr Schedule(std::chrono::milliseconds delay, std::function<void()> action) override;
};

}  // namespace Halyard::Core::Reactive
