#pragma once
#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Reactive/IObserver.h>
#include <Halyard/Core/Reactive/detail/DisposableHelpers.h>

namespace Halyard::Core::Reactive::detail {

// What the subjects share: an observer to publish into and a way to subscribe.
template <class T>
class ISubjectCore : public IObserver<T> {
public:
    virtual DisposablePtr SubscribeObserver(const ObserverPtr<T>& observer) = 0;
    virtual void Dispose() = 0;
};

// Publishes to the observers present when a notification starts; no replay. Delivery runs outside
// the lock, so observers may subscribe or unsubscribe from inside a notification.
template <class T>
class SubjectCore final : public ISubjectCore<T>, public std::enable_shared_from_this<SubjectCore<T>> {
public:
    using List = std::vector<ObserverPtr<T>>;

    void OnNext(const T& value) override {
        std::shared_ptr<const List> observers;
        {
            std::lock_guard lock(_mutex);
            if (_stopped) return;
            observers = _observers;
        }
        // The snapshot is fixed: an observer removed during the loop may still get this value, and
        // one added during it does not.
        for (const auto& observer : *observers) observer->OnNext(value);
    }
    void OnError(std::exception_ptr error) override { Stop(error); }
    void OnCompleted() override { Stop(nullptr); }

    DisposablePtr SubscribeObserver(const ObserverPtr<T>& observer) override {
        std::exception_ptr error;
        {
            std::lock_guard lock(_mutex);
            if (_disposed) throw ObjectDisposedException("Subject");
            if (!_stopped) {
                auto next = std::make_shared<List>(*_observers);
                next->push_back(observer);
                _observers = std::move(next);
                std::weak_ptr<SubjectCore> weak = this->shared_from_this();
                return MakeDisposable([weak, weakObserver = std::weak_ptr<IObserver<T>>(observer)] {
                    auto self = weak.lock();
                    auto target = weakObserver.lock();
                    if (self && target) self->Remove(target.get());
                });
            }
            error = _error;
        }
        if (error) observer->OnError(error);
        else observer->OnCompleted();
        return EmptyDisposable();
    }

    void Dispose() override {
        std::shared_ptr<const List> dropped;
        std::lock_guard lock(_mutex);
        _disposed = true;
        _stopped = true;
        dropped = std::exchange(_observers, std::make_shared<List>());
    }

    bool HasObservers() const {
        std::lock_guard lock(_mutex);
        return !_observers->empty();
    }

private:
    void Stop(std::exception_ptr error) {
        std::shared_ptr<const List> observers;
        {
            std::lock_guard lock(_mutex);
            if (_stopped) return;
            _stopped = true;
            _error = error;
            observers = std::exchange(_observers, std::make_shared<List>());
        }
        for (const auto& observer : *observers) {
            if (error) observer->OnError(error);
            else observer->OnCompleted();
        }
    }

    void Remove(IObserver<T>* observer) {
        // Outlives the lock, because releasing the old list may destroy the observer and run its
        // destructor.
        std::shared_ptr<const List> previous;
        std::lock_guard lock(_mutex);
        auto next = std::make_shared<List>(*_observers);
        auto it = std::find_if(next->begin(), next->end(), [observer](const auto& o) { return o.get() == observer; });
        // One entry is removed per call: an observer subscribed twice stays registered once.
        if (it == next->end()) return;
        next->erase(it);
        previous = std::exchange(_observers, std::move(next));
    }

    mutable std::mutex _mutex;
    std::shared_ptr<const List> _observers = std::make_shared<List>();
    bool _stopped = false;
    bool _disposed = false;
    std::exception_ptr _error;
};

}  // namespace Halyard::Core::Reactive::detail
