#pragma once
// One dedicated, named thread that runs scheduled work one action at a time: immediate actions in
// the order they were scheduled, delayed ones when due (earliest first, ties in scheduling order).
// A failure escaping an action goes to ReportUnhandledError and the loop goes on. Dispose stops the loop: pending work
// is dropped, and scheduling afterwards throws ObjectDisposedException (ObserveOn then stops
// queueing). Disposing from the loop's own thread does not wait for it.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <Halyard/Core/IScheduler.h>

namespace Halyard::Core::Reactive {

class EventLoopScheduler final : public IScheduler, public IDisposable {
public:
    explicit EventLoopScheduler(std::string threadName = "EventLoop");
    ~EventLoopScheduler() override;
    EventLoopScheduler(const EventLoopScheduler&) = delete;
    EventLoopScheduler& operator=(const EventLoopScheduler&) = delete;

    void Schedule(std::function<void()> action) override;
    DisposablePtr Schedule(std::chrono::milliseconds delay, std::function<void()> action) override;
    void Dispose() override;

    // True on the loop's thread.
    bool IsLoopThread() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace Halyard::Core::Reactive
