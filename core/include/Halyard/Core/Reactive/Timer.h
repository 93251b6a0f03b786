/*
 * Each subscription gets its own run of scheduled work, and nothing is scheduled before that.
 * Timer passes back the scheduler's handle as the subscription. Interval chains one-shot actions
 * instead: a tick emits, then schedules its successor, and the state keeps the handle of the
 * pending one for disposal.
 */
#pragma once
// Timer(delay, scheduler): emits 0 once after the delay, then completes.
// Interval(period, scheduler): emits 0, 1, 2, ... one period apart, until disposed.
#include <atomic>
#include <chrono>
#include <cstdint>

#include <Halyard/Core/Reactive/Observable.h>

namespace Halyard::Core::Reactive {

inline Observable<int64_t> Timer(std::chrono::milliseconds delay, SchedulerPtr scheduler) {
    if (!scheduler) throw ArgumentException("scheduler is null");
    return Observable<int64_t>([delay, scheduler](const ObserverPtr<int64_t>& observer) {
        return scheduler->Schedule(delay, [observer] {
            observer->OnNext(0);
            observer->OnCompleted();
        });
    });
}

namespace detail {
class IntervalState final : public std::enable_shared_from_this<IntervalState> {
public:
    IntervalState(ObserverPtr<int64_t> observer, std::chrono::milliseconds period, SchedulerPtr scheduler)
        : _observer(std::move(observer)), _period(period), _scheduler(std::move(scheduler)) {}

    void ScheduleNext() {
        // The pending tick owns the state; the handle only refers to it.
        auto pending = _scheduler->Schedule(_period, [self = shared_from_this()] { self->Tick(); });
        // Dispose can run while Schedule is being called and so miss the new handle; the flag it
        // leaves behind makes this side dispose it.
        std::lock_guard lock(_mutex);
        if (_disposed) {
            pending->Dispose();
            return;
        }
        _pending = std::move(pending);
    }
    void Dispose() {
        DisposablePtr pending;
        {
            std::lock_guard lock(_mutex);
            _disposed = true;
            pending = std::move(_pending);
        }
        // Called after the lock is released, so the scheduler's code never runs under _mutex.
        if (pending) pending->Dispose();
    }

private:
    void Tick() {
        {
            std::lock_guard lock(_mutex);
            if (_disposed) return;
        }
        // Emitted without the lock, so the handler may dispose the interval. The next tick is
        // scheduled only after OnNext returns, which keeps ticks from overlapping and lets _count
        // go unlocked, but adds the handler's time to the spacing: with a 100 ms period and a 30
        // ms handler, 0 comes at about 100 ms and 1 at about 230 ms.
        _observer->OnNext(_count++);
        ScheduleNext();
    }

    std::mutex _mutex;
    ObserverPtr<int64_t> _observer;
    std::chrono::milliseconds _period;
    SchedulerPtr _scheduler;
    DisposablePtr _pending;
    int64_t _count = 0;
    bool _disposed = false;
};
}  // namespace detail

inline Observable<int64_t> Interval(std::chrono::milliseconds period, SchedulerPtr scheduler) {
    if (!scheduler) throw ArgumentException("scheduler is null");
    if (period.count() <= 0) throw ArgumentOutOfRangeException("Interval: the period must be positive");
    return Observable<int64_t>([period, scheduler](const ObserverPtr<int64_t>& observer) -> DisposablePtr {
        auto state = std::make_shared<detail::IntervalState>(observer, period, scheduler);
        state->ScheduleNext();
        std::weak_ptr<detail::IntervalState> weak = state;
        return MakeDisposable([weak] {
            if (auto s = weak.lock()) s->Dispose();
        });
    });
}

}  // namespace Halyard::Core::Reactive
