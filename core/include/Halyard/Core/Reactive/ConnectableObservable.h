#pragma once
// ConnectableObservable<T>: one shared subscription of a source, made by Connect (or by RefCount
// on the first subscriber) and fed into a subject that the subscribers share.
//
// Each connection gets a fresh subject: after a disconnect, a new subscriber never sees values
// (or resources) of the previous connection, whose source subscription has been torn down.
#include <Halyard/Core/Reactive/Observable.h>
#include <Halyard/Core/Reactive/detail/ReplaySubjectCore.h>
#include <Halyard/Core/Reactive/detail/SubjectCore.h>

namespace Halyard::Core::Reactive {
namespace detail {

template <class T>
class ConnectableState final : public std::enable_shared_from_this<ConnectableState<T>> {
public:
    using Factory = std::function<std::shared_ptr<ISubjectCore<T>>()>;
    ConnectableState(Observable<T> source, Factory factory)
        : _source(std::move(source)), _factory(std::move(factory)) {}

    DisposablePtr SubscribeObserver(const ObserverPtr<T>& observer) {
        return CurrentSubject()->SubscribeObserver(observer);
    }

    DisposablePtr Connect() {
        uint64_t generation;
        std::shared_ptr<ISubjectCore<T>> subject;
        {
            std::lock_guard lock(_mutex);
            if (!_connected) {
                _connected = true;
                subject = SubjectLocked();
            }
            generation = _generation;
        }
        if (subject) Attach(generation, subject);
        std::weak_ptr<ConnectableState> weak = this->shared_from_this();
        return MakeDisposable([weak, generation] {
            if (auto self = weak.lock()) self->Disconnect(generation);
        });
    }

    // First subscriber connects, last one disconnects.
    DisposablePtr SubscribeCounted(const ObserverPtr<T>& observer) {
        std::shared_ptr<ISubjectCore<T>> subject;
        bool connect = false;
        uint64_t generation;
        {
            std::lock_guard lock(_mutex);
            subject = SubjectLocked();
            if (++_refCount == 1 && !_connected) {
                _connected = true;
                connect = true;
            }
            generation = _generation;
        }
        DisposablePtr subscription;
        try {
            subscription = subject->SubscribeObserver(observer);
        } catch (...) {
            Release();
            throw;
        }
        if (connect) Attach(generation, subject);
        // While connected the source owns the state (through the connection's observer), so the
        // last subscriber can still disconnect when the observable handle itself is long gone.
        std::weak_ptr<ConnectableState> weak = this->shared_from_this();
        return MakeDisposable([weak, subscription] {
            auto self = weak.lock();
            subscription->Dispose();
            if (self) self->Release();
        });
    }

private:
    std::shared_ptr<ISubjectCore<T>> SubjectLocked() {
        if (!_subject) _subject = _factory();
        return _subject;
    }
    std::shared_ptr<ISubjectCore<T>> CurrentSubject() {
        std::lock_guard lock(_mutex);
        return SubjectLocked();
    }

    // Subscribes the source into the subject outside the lock (it may emit at once, and its
    // subscribers may subscribe again); keeps the handle unless the connection ended meanwhile.
    void Attach(uint64_t generation, const std::shared_ptr<ISubjectCore<T>>& subject) {
        auto connection = _source.SubscribeRaw(std::make_shared<ConnectionObserver>(this->shared_from_this(), subject));
        {
            std::lock_guard lock(_mutex);
            if (_connected && _generation == generation) {
                _connection = std::move(connection);
                return;
            }
        }
        connection->Dispose();
    }

    void Release() {
        DisposablePtr connection;
        {
            std::lock_guard lock(_mutex);
            if (_refCount == 0 || --_refCount != 0 || !_connected) return;
            connection = DisconnectLocked();
        }
        if (connection) connection->Dispose();
    }

    void Disconnect(uint64_t generation) {
        DisposablePtr connection;
        {
            std::lock_guard lock(_mutex);
            if (!_connected || _generation != generation) return;
            connection = DisconnectLocked();
        }
        if (connection) connection->Dispose();
    }

    DisposablePtr DisconnectLocked() {
        _connected = false;
        ++_generation;
        _subject.reset();
        return std::move(_connection);
    }

    class ConnectionObserver final : public IObserver<T> {
    public:
        ConnectionObserver(std::shared_ptr<ConnectableState> owner, std::shared_ptr<ISubjectCore<T>> subject)
            : _owner(std::move(owner)), _subject(std::move(subject)) {}
        void OnNext(const T& value) override { _subject->OnNext(value); }
        void OnError(std::exception_ptr error) override { _subject->OnError(error); }
        void OnCompleted() override { _subject->OnCompleted(); }

    private:
        std::shared_ptr<ConnectableState> _owner;
        std::shared_ptr<ISubjectCore<T>> _subject;
    };

    std::mutex _mutex;
    Observable<T> _source;
    Factory _factory;
    std::shared_ptr<ISubjectCore<T>> _subject;
    DisposablePtr _connection;
    bool _connected = false;
    uint64_t _generation = 0;
    size_t _refCount = 0;
};

}  // namespace detail

template <class T>
class ConnectableObservable {
public:
    explicit ConnectableObservable(std::shared_ptr<detail::ConnectableState<T>> state) : _state(std::move(state)) {}

    // Subscribes to the shared subject without connecting.
    Observable<T> AsObservable() const {
        auto state = _state;
        return Observable<T>([state](const ObserverPtr<T>& observer) { return state->SubscribeObserver(observer); });
    }
    operator Observable<T>() const { return AsObservable(); }
    DisposablePtr Subscribe(std::function<void(const T&)> onNext = {},
                            std::function<void(std::exception_ptr)> onError = {},
                            std::function<void()> onCompleted = {}) const {
        return AsObservable().Subscribe(std::move(onNext), std::move(onError), std::move(onCompleted));
    }

    // Subscribes the source; disposing the result disconnects. Connecting twice shares one connection.
    DisposablePtr Connect() const { return _state->Connect(); }

    // Connects on the first subscriber and disconnects when the last one leaves.
    Observable<T> RefCount() const {
        auto state = _state;
        return Observable<T>([state](const ObserverPtr<T>& observer) { return state->SubscribeCounted(observer); });
    }

private:
    std::shared_ptr<detail::ConnectableState<T>> _state;
};

template <class T>
ConnectableObservable<T> Observable<T>::Replay(size_t bufferSize) const {
    auto state = std::make_shared<detail::ConnectableState<T>>(
        *this, [bufferSize] { return std::make_shared<detail::ReplaySubjectCore<T>>(bufferSize); });
    return ConnectableObservable<T>(state);
}

template <class T>
ConnectableObservable<T> Observable<T>::Publish() const {
    auto state =
        std::make_shared<detail::ConnectableState<T>>(*this, [] { return std::make_shared<detail::SubjectCore<T>>(); });
    return ConnectableObservable<T>(state);
}

}  // namespace Halyard::Core::Reactive
