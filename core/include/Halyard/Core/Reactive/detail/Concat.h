/*
 * Joins a stream of streams into one by queueing each inner stream as it arrives and subscribing
 * the next one only after the running one completes. The outer and inner observers feed a shared
 * state, and arrivals and completions both end in Drain, the one place that starts an inner or
 * completes the downstream. An error from either side ends the result at once and drops the queue.
 * Where both locks are needed, _gate is taken before _currentMutex.
 */
#pragma once
#include <atomic>
#include <deque>
#include <optional>

#include <Halyard/Core/Reactive/Observable.h>

namespace Halyard::Core::Reactive {
namespace detail {

template <class T>
class ConcatState final : public std::enable_shared_from_this<ConcatState<T>> {
public:
    explicit ConcatState(ObserverPtr<T> downstream) : _downstream(std::move(downstream)) {}

    void OuterNext(const Observable<T>& inner) {
        {
            std::lock_guard lock(_gate);
            if (_stopped || _disposed) return;
            _queue.push_back(inner);
        }
        Drain();
    }
    // Only records that no more inners will come; the downstream completes once the queue is empty
    // and no inner is active.
    void OuterCompleted() {
        {
            std::lock_guard lock(_gate);
            if (_stopped || _disposed) return;
            _outerDone = true;
        }
        Drain();
    }
    void Fail(std::exception_ptr error) {
        {
            std::lock_guard lock(_gate);
            if (_stopped || _disposed) return;
            _stopped = true;
            _queue.clear();
            _downstream->OnError(error);
        }
        // Outside the gate, so foreign teardown code does not run under it.
        if (auto current = TakeCurrent()) current->Dispose();
    }

    // Values are not matched to a particular inner, so this relies on each inner sending nothing
    // after its end.
    void InnerNext(const T& value) {
        std::lock_guard lock(_gate);
        if (!_stopped && !_disposed) _downstream->OnNext(value);
    }
    void InnerCompleted() {
        {
            std::lock_guard lock(_gate);
            if (_stopped || _disposed) return;
            _active = false;
            TakeCurrent();  // under the gate, so a new inner's handle cannot be taken by mistake
        }
        Drain();
    }

    // Never takes the gate, so it does not wait for a delivery in flight on another thread;
    // queued inners are dropped with the state.
    void Dispose() {
        {
            std::lock_guard lock(_currentMutex);
            _disposed = true;
        }
        if (auto current = TakeCurrent()) current->Dispose();
    }

private:
    // The move leaves _current null, so of several racing callers only one gets the handle to
    // dispose.
    std::shared_ptr<DisposableSlot> TakeCurrent() {
        std::lock_guard lock(_currentMutex);
        return std::move(_current);
    }

    // Trampolined: an inner that completes while being subscribed does not recurse.
    void Drain() {
        // Counts requests to drain; only the caller that raises it from 0 loops. If inner A
        // completes while being subscribed, the nested call raises 1 to 2 and returns, then
        // fetch_sub yields 2 and the loop goes round again for inner B.
        if (_wip.fetch_add(1) != 0) return;
        do {
            std::optional<Observable<T>> next;
            std::shared_ptr<DisposableSlot> slot;
            {
                std::lock_guard lock(_gate);
                if (_disposed) {
                    _queue.clear();
                } else if (!_stopped && !_active) {
                    if (!_queue.empty()) {
                        next = std::move(_queue.front());
                        _queue.pop_front();
                        // Set before subscribing and cleared by InnerCompleted, so a second inner
                        // cannot start in between.
                        _active = true;
                        slot = std::make_shared<DisposableSlot>();
                        std::lock_guard currentLock(_currentMutex);
                        // Checked again because Dispose sets the flag under this mutex without the
                        // gate: either the flag is seen here and the inner is never subscribed, or
                        // Dispose finds the slot in _current.
                        if (_disposed) {
                            next.reset();
                        } else {
                            _current = slot;
                        }
                    } else if (_outerDone) {
                        _stopped = true;
                        _downstream->OnCompleted();
                    }
                }
            }
            if (next) {
                // SubscribeRaw throws on a null observable instead of calling OnError, and a throw
                // here would leave _wip raised and block every later drain.
                if (!*next) {
                    Fail(std::make_exception_ptr(ArgumentException("Concat received a null observable")));
                } else {
                    slot->Set(next->SubscribeRaw(std::make_shared<InnerObserver>(this->shared_from_this())));
                }
            }
        } while (_wip.fetch_sub(1) != 1);
    }

    class InnerObserver final : public IObserver<T> {
    public:
        explicit InnerObserver(std::shared_ptr<ConcatState> state) : _state(std::move(state)) {}
        void OnNext(const T& value) override { _state->InnerNext(value); }
        void OnError(std::exception_ptr error) override { _state->Fail(error); }
        void OnCompleted() override { _state->InnerCompleted(); }

    private:
        std::shared_ptr<ConcatState> _state;
    };

    std::recursive_mutex _gate;  // order of notifications; held while emitting
    std::mutex _currentMutex;    // the active inner's handle; never held while calling out
    std::atomic<bool> _disposed{false};
    ObserverPtr<T> _downstream;
    std::deque<Observable<T>> _queue;
    std::shared_ptr<DisposableSlot> _current;
    bool _active = false;
    bool _outerDone = false;
    bool _stopped = false;
    std::atomic<int> _wip{0};
};

template <class T>
class ConcatOuterObserver final : public IObserver<Observable<T>> {
public:
    explicit ConcatOuterObserver(std::shared_ptr<ConcatState<T>> state) : _state(std::move(state)) {}
    void OnNext(const Observable<T>& inner) override { _state->OuterNext(inner); }
    void OnError(std::exception_ptr error) override { _state->Fail(error); }
    void OnCompleted() override { _state->OuterCompleted(); }

private:
    std::shared_ptr<ConcatState<T>> _state;
};

}  // namespace detail

template <class T>
auto Observable<T>::Concat() const requires IsObservable<T>::value {
    using TInner = typename T::ValueType;
    auto source = *this;
    return Observable<TInner>([source](const ObserverPtr<TInner>& downstream) -> DisposablePtr {
        auto state = std::make_shared<detail::ConcatState<TInner>>(downstream);
        // A null source throws here; the SubscribeRaw running this function turns that into the
        // downstream's OnError.
        auto outer = source.SubscribeRaw(std::make_shared<detail::ConcatOuterObserver<TInner>>(state));
        return MakeDisposable([outer, weak = std::weak_ptr<detail::ConcatState<TInner>>(state)] {
            // Held across the upstream disposal, which may drop the last owner of the state.
            auto s = weak.lock();
            outer->Dispose();
            if (s) s->Dispose();
        });
    });
}

}  // namespace Halyard::Core::Reactive
