/*
 * Hands actions to the shared thread pool, at once or through the timer queue after a delay, so
 * they may run in parallel and on different threads. Each action is wrapped so that an exception
 * it throws is reported under this scheduler's name.
 */
#include <Halyard/Core/Reactive/ThreadPoolScheduler.h>

#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/TimerQueue.h>

#include "SchedulerLogging.h"

namespace Halyard::Core::Reactive {

SchedulerPtr ThreadPoolScheduler::Instance() {
    static const SchedulerPtr instance = std::make_shared<ThreadPoolScheduler>();
    return instance;
}

void ThreadPoolScheduler::Schedule(std::function<void()> action) {
    if (!action) return;
    ThreadPool::Post([action = std::move(action)] { detail::RunReported(action, "ThreadPoolScheduler"); });
}

DisposablePtr ThreadPoolScheduler::Schedule(std::chrono::milliseconds delay, std::function<void()> action) {
    if (!action) return MakeDisposable(nullptr);
    if (delay.count() < 0) delay = std::chrono::milliseconds(0);
    return TimerQueue::Schedule(delay,
                                [action = std::move(action)] { detail::RunReported(action, "ThreadPoolScheduler"); });
}

}  // namespace Halyard::Core::Reactive
