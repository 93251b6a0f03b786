#pragma once
// ReplaySubject<T>: a subject that replays its last bufferSize values to each new subscriber
// (and the end, once there is one). Destroying it disposes it.
#include <Halyard/Core/Reactive/Observable.h>
#include <Halyard/Core/Reactive/detail/ReplaySubjectCore.h>

namespace Halyard::Core::Reactive {

template <class T>
class ReplaySubject final : public IObserver<T>, public IDisposable {
public:
    explicit ReplaySubject(size_t bufferSize) : _core(std::make_shared<detail::ReplaySubjectCore<T>>(bufferSize)) {}
    ~ReplaySubject() override { _core->Dispose(); }
    ReplaySubject(const ReplaySubject&) = delete;
    ReplaySubject& operator=(const ReplaySubject&) = delete;

    void OnNext(const T& value) override { _core->OnNext(value); }
    void OnError(std::exception_ptr error) override { _core->OnError(error); }
    void OnCompleted() override { _core->OnCompleted(); }
    void Dispose() override { _core->Dispose(); }
    bool HasObservers() const { return _core->HasObservers(); }

    Observable<T> AsObservable() const {
        auto core = _core;
        return Observable<T>([core](const ObserverPtr<T>& observer) { return core->SubscribeObserver(observer); });
    }
    operator Observable<T>() const { return AsObservable(); }

private:
    std::shared_ptr<detail::ReplaySubjectCore<T>> _core;
};

}  // namespace Halyard::Core::Reactive
