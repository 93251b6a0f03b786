/*
 * Moves an observable's notifications onto a scheduler. Whichever thread the source uses merely
 * appends an item to a locked queue and, if no drain is pending, schedules one; that drain then
 * hands items downstream until the queue is empty. Values, an error and completion share the one
 * queue, so an end arrives behind the values queued before it. Disposing the subscription ends the
 * upstream first and then discards what is still queued.
 */
#pragma once
#include <deque>
#include <optional>
#include <variant>

#include <Halyard/Core/Reactive/Observable.h>

namespace Halyard::Core::Reactive {
namespace detail {

// Queues notifications and drains them through the scheduler; one drain at a time keeps the order.
template <class T>
class ObserveOnState final : public IObserver<T>, public std::enable_shared_from_this<ObserveOnState<T>> {
public:
    ObserveOnState(ObserverPtr<T> downstream, SchedulerPtr scheduler)
        : _downstream(std::move(downstream)), _scheduler(std::move(scheduler)) {}

    void OnNext(const T& value) override { Enqueue(Item{std::in_place_index<0>, value}); }
    void OnError(std::exception_ptr error) override { Enqueue(Item{std::in_place_index<1>, error}); }
    void OnCompleted() override { Enqueue(Item{std::in_place_index<2>, Completed{}}); }

    void Dispose() {
        // Declared before the lock so that it is destroyed after the unlock; destructors of queued
        // values then run without the mutex held.
        std::deque<Item> dropped;
        std::lock_guard lock(_mutex);
        _disposed = true;
        dropped.swap(_queue);
    }

private:
    struct Completed {};
    using Item = std::variant<T, std::exception_ptr, Completed>;

    void Enqueue(Item item) {
        {
            std::lock_guard lock(_mutex);
            if (_disposed || _ended) return;
            // An error (index 1) or completion (index 2) closes the intake; items already queued
            // are still delivered.
            if (item.index() != 0) _ended = true;
            _queue.push_back(std::move(item));
            // Three values arriving before the drain runs cause one Schedule call, not three.
            if (_scheduled) return;
            _scheduled = true;
        }
        auto self = this->shared_from_this();
        try {
            _scheduler->Schedule([self] { self->Drain(); });
        } catch (...) {
            // A scheduler that refuses work (shut down) ends the stream here rather than losing it.
            std::lock_guard lock(_mutex);
            _scheduled = false;
            _queue.clear();
            _disposed = true;
        }
    }

    void Drain() {
        for (;;) {
            std::optional<Item> item;
            {
                std::lock_guard lock(_mutex);
                // The empty check and the reset of _scheduled share one lock, so an item enqueued
                // just afterwards sees false and schedules a new drain instead of being stranded.
                if (_disposed || _queue.empty()) {
                    _scheduled = false;
                    _queue.clear();
                    return;
                }
                item.emplace(std::move(_queue.front()));
                _queue.pop_front();
            }
            // Delivery happens with the mutex free, so the downstream may dispose or trigger
            // further notifications from inside the call.
            switch (item->index()) {
                case 0: _downstream->OnNext(std::get<0>(*item)); break;
                case 1: _downstream->OnError(std::get<1>(*item)); break;
                default: _downstream->OnCompleted(); break;
            }
        }
    }

    std::mutex _mutex;
    ObserverPtr<T> _downstream;
    SchedulerPtr _scheduler;
    std::deque<Item> _queue;
    bool _scheduled = false;
    bool _ended = false;
    bool _disposed = false;
};

}  // namespace detail

template <class T>
Observable<T> Observable<T>::ObserveOn(SchedulerPtr scheduler) const {
    if (!scheduler) throw ArgumentException("scheduler is null");
    auto source = *this;
    return Observable<T>([source, scheduler](const ObserverPtr<T>& downstream) -> DisposablePtr {
        auto state = std::make_shared<detail::ObserveOnState<T>>(downstream, scheduler);
        auto upstream = source.SubscribeRaw(state);
        return MakeDisposable([upstream, weak = std::weak_ptr<detail::ObserveOnState<T>>(state)] {
            // Held across the upstream disposal, which may drop the last owner of the state.
            auto s = weak.lock();
            upstream->Dispose();
            if (s) s->Dispose();
        });
    });
}

}  // namespace Halyard::Core::Reactive
