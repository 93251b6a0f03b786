#pragma once
// A scheduler for tests: nothing runs until the test says so, on the test's thread, against a
// virtual clock. Immediate work is due now; delayed work is due at Now() + delay.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <Halyard/Core/IScheduler.h>

namespace Halyard::Core::Reactive {

class ManualScheduler final : public IScheduler {
public:
    void Schedule(std::function<void()> action) override;
    DisposablePtr Schedule(std::chrono::milliseconds delay, std::function<void()> action) override;

    std::chrono::milliseconds Now() const;
    // Runs everything due now, including work that the actions schedule for now; returns how many ran.
    size_t RunPending();
    // Moves the clock forward, running work in due order with the clock set to each due time.
    size_t AdvanceBy(std::chrono::milliseconds delta);
    // Runs every queued action, advancing the clock as needed (bounded, so a self-rescheduling
    // action cannot loop forever).
    size_t RunAll(size_t limit = 100000);
    size_t PendingCount() const;

    ManualScheduler();
    ~ManualScheduler() override;

private:
    struct State;
    DisposablePtr Add(std::chrono::milliseconds due, std::function<void()> action);
    bool RunOneDueBy(std::chrono::milliseconds limit);

    std::shared_ptr<State> _state;
};

}  // namespace Halyard::Core::Reactive
