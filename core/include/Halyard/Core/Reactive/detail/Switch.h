#pragma once
#include <atomic>
#include <cstdint>

#include <Halyard/Core/Reactive/Observable.h>

namespace Halyard::Core::Reactive {
namespace detail {

template <class T>
class SwitchState final : public std::enable_shared_from_this<SwitchState<T>> {
public:
    explicit SwitchState(ObserverPtr<T> downstream) : _downstream(std::move(downstream)) {}

    void OuterNext(const Observable<T>& inner) {
        uint64_t id;
        {
            std::lock_guard lock(_gate);
            if (_stopped || _disposed) return;
            // Advancing the number first silences the old inner before it is disposed: with
            // _latest going from 1 to 2, a late InnerNext(1, v) fails the comparison.
            id = ++_latest;
            _innerActive = true;
        }
        // The previous inner goes first, outside the gate: its teardown may wait for threads
        // that are delivering into this operator.
        if (auto previous = TakeInner()) previous->Dispose();
        if (!inner) {
            // Takes the same route as a failing inner, so it is ignored if a newer inner has
            // arrived meanwhile.
            InnerError(id, std::make_exception_ptr(ArgumentException("Switch received a null observable")));
            return;
        }
        // The inner may emit or even complete inside this call, before its handle is stored; the
        // number check works without the handle.
        auto subscription = inner.SubscribeRaw(std::make_shared<InnerObserver>(this->shared_from_this(), id));
        {
            std::lock_guard lock(_innerMutex);
            // Kept unless disposed meanwhile or already replaced by a newer inner.
            if (!_disposed && id == _latest.load()) {
                _inner = std::move(subscription);
                return;
            }
        }
        // Reached when a newer inner or a disposal overtook the subscribe call; the handle was
        // never stored and has to be disposed here.
        subscription->Dispose();
    }
    void OuterError(std::exception_ptr error) { Fail(error); }
    void OuterCompleted() {
        std::lock_guard lock(_gate);
        if (_stopped || _disposed) return;
        _outerDone = true;
        // With an inner still running, completion is left to InnerCompleted, which finds
        // _outerDone set.
        if (!_innerActive) {
            _stopped = true;
            _downstream->OnCompleted();
        }
    }

    void InnerNext(uint64_t id, const T& value) {
        std::lock_guard lock(_gate);
        if (_stopped || _disposed || id != _latest.load()) return;
        _downstream->OnNext(value);
    }
    void InnerError(uint64_t id, std::exception_ptr error) {
        {
            std::lock_guard lock(_gate);
            if (_stopped || _disposed || id != _latest.load()) return;
        }
        Fail(error);
    }
    void InnerCompleted(uint64_t id) {
        std::lock_guard lock(_gate);
        if (_stopped || _disposed || id != _latest.load()) return;
        _innerActive = false;
        if (_outerDone) {
            _stopped = true;
            _downstream->OnCompleted();
        }
    }

    // Never takes the gate, so it does not wait for a delivery in flight on another thread.
    void Dispose() {
        {
            // Setting the flag under _innerMutex closes the gap in OuterNext: either the handle
            // was stored already and TakeInner below finds it, or OuterNext sees the flag and
            // disposes the handle itself.
            std::lock_guard lock(_innerMutex);
            _disposed = true;
        }
        if (auto inner = TakeInner()) inner->Dispose();
    }

private:
    DisposablePtr TakeInner() {
        std::lock_guard lock(_innerMutex);
        return std::move(_inner);
    }

    void Fail(std::exception_ptr error) {
        {
            std::lock_guard lock(_gate);
            if (_stopped || _disposed) return;
            // Set before the call, since the gate is re-entrant and the downstream may cause
            // further notifications on this thread.
            _stopped = true;
            _downstream->OnError(error);
        }
        if (auto inner = TakeInner()) inner->Dispose();
    }

    class InnerObserver final : public IObserver<T> {
    public:
        InnerObserver(std::shared_ptr<SwitchState> state, uint64_t id) : _state(std::move(state)), _id(id) {}
        void OnNext(const T& value) override { _state->InnerNext(_id, value); }
        void OnError(std::exception_ptr error) override { _state->InnerError(_id, error); }
        void OnCompleted() override { _state->InnerCompleted(_id); }

    private:
        // A strong reference: the observers own the state, while the subscription handle in
        // Switch() holds it weakly.
        std::shared_ptr<SwitchState> _state;
        uint64_t _id;
    };

    std::recursive_mutex _gate;  // order of notifications; held while emitting
    std::mutex _innerMutex;      // the inner handle; never held while calling out
    ObserverPtr<T> _downstream;
    DisposablePtr _inner;
    std::atomic<uint64_t> _latest{0};
    std::atomic<bool> _disposed{false};
    bool _innerActive = false;
    bool _outerDone = false;
    bool _stopped = false;
};

template <class T>
class SwitchOuterObserver final : public IObserver<Observable<T>> {
public:
    explicit SwitchOuterObserver(std::shared_ptr<SwitchState<T>> state) : _state(std::move(state)) {}
    void OnNext(const Observable<T>& inner) override { _state->OuterNext(inner); }
    void OnError(std::exception_ptr error) override { _state->OuterError(error); }
    void OnCompleted() override { _state->OuterCompleted(); }

private:
    std::shared_ptr<SwitchState<T>> _state;
};

}  // namespace detail

template <class T>
auto Observable<T>::Switch() const requires IsObservable<T>::value {
    using TInner = typename T::ValueType;
    auto source = *this;
    return Observable<TInner>([source](const ObserverPtr<TInner>& downstream) -> DisposablePtr {
        auto state = std::make_shared<detail::SwitchState<TInner>>(downstream);
        auto outer = source.SubscribeRaw(std::make_shared<detail::SwitchOuterObserver<TInner>>(state));
        return MakeDisposable([outer, weak = std::weak_ptr<detail::SwitchState<TInner>>(state)] {
            // Held across the upstream disposal, which may drop the last owner of the state.
            auto s = weak.lock();
            outer->Dispose();
            if (s) s->Dispose();
        });
    });
}

}  // namespace Halyard::Core::Reactive
