#pragma once
#include <deque>
#include <optional>

#include <Halyard/Core/Reactive/detail/SubjectCore.h>

namespace Halyard::Core::Reactive::detail {

// Keeps the last N values. The gate is held while publishing and while a new subscriber is
// brought up to date, so a subscriber sees the buffer and then every later value, in order,
// exactly once. The gate is re-entrant: a subscriber may publish from inside a notification.
template <class T>
class ReplaySubjectCore final : public ISubjectCore<T>, public std::enable_shared_from_this<ReplaySubjectCore<T>> {
public:
    explicit ReplaySubjectCore(size_t bufferSize) : _bufferSize(bufferSize) {}

    void OnNext(const T& value) override {
        std::lock_guard lock(_gate);
        if (_stopped) return;
        if (_bufferSize > 0) {
            _buffer.push_back(value);
            while (_buffer.size() > _bufferSize) _buffer.pop_front();
        }
        const auto observers = Observers();  // keeps the list alive while iterating
        for (const auto& observer : *observers) observer->OnNext(value);
    }
    void OnError(std::exception_ptr error) override { Stop(error); }
    void OnCompleted() override { Stop(nullptr); }

    DisposablePtr SubscribeObserver(const ObserverPtr<T>& observer) override {
        std::lock_guard lock(_gate);
        if (_disposed) throw ObjectDisposedException("ReplaySubject");
        auto buffer = _buffer;
        for (const auto& value : buffer) observer->OnNext(value);
        if (_stopped) {
            if (_error) observer->OnError(_error);
            else observer->OnCompleted();
            return EmptyDisposable();
        }
        {
            std::lock_guard listLock(_listMutex);
            auto next = std::make_shared<List>(*_observers);
            next->push_back(observer);
            _observers = std::move(next);
        }
        std::weak_ptr<ReplaySubjectCore> weak = this->shared_from_this();
        return MakeDisposable([weak, weakObserver = std::weak_ptr<IObserver<T>>(observer)] {
            auto self = weak.lock();
            auto target = weakObserver.lock();
            if (self && target) self->Remove(target.get());
        });
    }

    void Dispose() override {
        std::shared_ptr<const List> dropped;
        std::deque<T> buffer;
        std::lock_guard lock(_gate);
        _disposed = true;
        _stopped = true;
        dropped = TakeObservers();
        buffer.swap(_buffer);
    }

    bool HasObservers() const { return !Observers()->empty(); }
    // The newest buffered value, if any.
    std::optional<T> Latest() const {
        std::lock_guard lock(_gate);
        if (_buffer.empty()) return std::nullopt;
        return _buffer.back();
    }

private:
    using List = std::vector<ObserverPtr<T>>;

    void Stop(std::exception_ptr error) {
        std::lock_guard lock(_gate);
        if (_stopped) return;
        _stopped = true;
        _error = error;
        auto observers = TakeObservers();
        for (const auto& observer : *observers) {
            if (error) observer->OnError(error);
            else observer->OnCompleted();
        }
    }

    std::shared_ptr<const List> Observers() const {
        std::lock_guard lock(_listMutex);
        return _observers;
    }
    std::shared_ptr<const List> TakeObservers() {
        std::lock_guard lock(_listMutex);
        return std::exchange(_observers, std::make_shared<List>());
    }

    // Only the list lock: unsubscribing never waits for a delivery in flight on another thread.
    void Remove(IObserver<T>* observer) {
        std::shared_ptr<const List> previous;
        std::lock_guard lock(_listMutex);
        auto next = std::make_shared<List>(*_observers);
        auto it = std::find_if(next->begin(), next->end(), [observer](const auto& o) { return o.get() == observer; });
        if (it == next->end()) return;
        next->erase(it);
        previous = std::exchange(_observers, std::move(next));
    }

    mutable std::recursive_mutex _gate;
    mutable std::mutex _listMutex;
    const size_t _bufferSize;
    std::deque<T> _buffer;
    std::shared_ptr<const List> _observers = std::make_shared<List>();
    bool _stopped = false;
    bool _disposed = false;
    std::exception_ptr _error;
};

}  // namespace Halyard::Core::Reactive::detail
