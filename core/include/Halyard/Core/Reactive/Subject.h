#pragma once
// Subject<T>: publishes what is pushed into it to its current subscribers, without replay.
// Pushing after the end or after Dispose does nothing (a producer racing its own teardown must
// not fail); subscribing after Dispose fails with ObjectDisposedException (reported through the
// subscriber's error path). Destroying the subject disposes it.
#include <Halyard/Core/Reactive/Observable.h>
#include <Halyard/Core/Reactive/detail/SubjectCore.h>

namespace Halyard::Core::Reactive {

template <class T>
class Subject final : public IObserver<T>, public IDisposable {
public:
    Subject() : _core(std::make_shared<detail::SubjectCore<T>>()) {}
    ~Subject() override { _core->Dispose(); }
    Subject(const Subject&) = delete;
    Subject& operator=(const Subject&) = delete;

    void OnNext(const T& value) override { _core->OnNext(value); }
    void OnError(std::exception_ptr error) override { _core->OnError(error); }
    void OnCompleted() override { _core->OnCompleted(); }
    void Dispose() override { _core->Dispose(); }
    bool HasObservers() const { return _core->HasObservers(); }

    // The subject as a stream; valid after the subject is gone (subscribing then fails).
    Observable<T> AsObservable() const {
        auto core = _core;
        return Observable<T>([core](const ObserverPtr<T>& observer) { return core->SubscribeObserver(observer); });
    }
    operator Observable<T>() const { return AsObservable(); }

private:
    std::shared_ptr<detail::SubjectCore<T>> _core;
};

}  // namespace Halyard::Core::Reactive
