/*
 * Keeps the latest value twice: in a replay core with a buffer of one, which serves subscribers,
 * and in a mutex-guarded copy, which serves Value(). Construction pushes the initial value into
 * the core, so even the first subscriber has something to receive. Observables handed out share
 * the core, which the destructor disposes.
 */
#pragma once
// BehaviorSubject<T>: holds a current value; each subscriber gets it first, then every change.
#include <Halyard/Core/Reactive/Observable.h>
#include <Halyard/Core/Reactive/detail/ReplaySubjectCore.h>

namespace Halyard::Core::Reactive {

template <class T>
class BehaviorSubject final : public IObserver<T>, public IDisposable {
public:
    explicit BehaviorSubject(T initial)
        : _core(std::make_shared<detail::ReplaySubjectCore<T>>(1)), _value(std::move(initial)) {
        _core->OnNext(_value);
    }
    ~BehaviorSubject() override { _core->Dispose(); }
    BehaviorSubject(const BehaviorSubject&) = delete;
    BehaviorSubject& operator=(const BehaviorSubject&) = delete;

    // The copy is updated first, so an observer calling Value() from its handler already reads the
    // new value. The lock is released before forwarding because that call would otherwise deadlock
    // on the non-recursive mutex.
    void OnNext(const T& value) override {
        {
            std::lock_guard lock(_valueMutex);
            _value = value;
        }
        _core->OnNext(value);
    }
    void OnError(std::exception_ptr error) override { _core->OnError(error); }
    void OnCompleted() override { _core->OnCompleted(); }
    void Dispose() override { _core->Dispose(); }
    bool HasObservers() const { return _core->HasObservers(); }

    // The last value pushed (kept after the end and after Dispose).
    T Value() const {
        std::lock_guard lock(_valueMutex);
        return _value;
    }

    Observable<T> AsObservable() const {
        auto core = _core;
        return Observable<T>([core](const ObserverPtr<T>& observer) { return core->SubscribeObserver(observer); });
    }
    operator Observable<T>() const { return AsObservable(); }

private:
    std::shared_ptr<detail::ReplaySubjectCore<T>> _core;
    mutable std::mutex _valueMutex;
    T _value;
};

}  // namespace Halyard::Core::Reactive
