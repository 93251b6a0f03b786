/*
 * Runs each action on the calling thread before Schedule returns, sleeping first for a positive
 * delay, so exceptions reach the caller and the returned disposable has nothing to cancel.
 */
#include <Halyard/Core/Reactive/ImmediateScheduler.h>

#include <thread>

#include <Halyard/Core/ThreadPool.h>

namespace Halyard::Core::Reactive {

SchedulerPtr ImmediateScheduler::Instance() {
    static const SchedulerPtr instance = std::make_shared<ImmediateScheduler>();
    return instance;
}

void ImmediateScheduler::Schedule(std::function<void()> action) {
    if (action) action();
}

DisposablePtr ImmediateScheduler::Schedule(std::chrono::milliseconds delay, std::function<void()> action) {
    if (delay.count() > 0) {
        // Marks a pool worker as blocked while it sleeps, so the pool may start another.
        ThreadPool::BlockingScope blocking;
        std::this_thread::sleep_for(delay);
    }
    if (action) action();
    return MakeDisposable(nullptr);
}

}  // namespace Halyard::Core::Reactive
