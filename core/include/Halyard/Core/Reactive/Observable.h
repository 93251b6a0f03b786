#pragma once
// Observable<T>: a cold description of a push stream. Subscribe starts it and returns the
// subscription handle; the stream runs until the handle is disposed or the stream ends. Dropping
// the handle without disposing it leaves the subscription running (handles are usually kept in a
// CompositeDisposable).
//
// Guarantees of Subscribe, per subscription:
//  - notifications are serialized: handlers never run concurrently, and follow OnNext* then at
//    most one OnError or OnCompleted; anything after the end or after Dispose is dropped;
//  - Dispose may be called from inside a handler; called from another thread it waits for a
//    handler that is running to return, so nothing is delivered once Dispose has returned (so
//    never dispose while holding a lock that the handler takes). Operators upstream of the
//    handler never make a Dispose wait;
//  - a handler that throws ends the subscription and its failure goes to ReportUnhandledError, as
//    does an error of a subscription without an error handler. Nothing is thrown back into the
//    producing thread.
//
// Operators built on top forward with SubscribeRaw, without that wrapper: they keep the grammar
// themselves. Ownership runs from the sources downstream: the observers a source holds own the
// operator state, and handles only refer to it weakly, so a chain whose sources are gone frees
// itself even when its handle was never disposed.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/IScheduler.h>
#include <Halyard/Core/Reactive/IObserver.h>
#include <Halyard/Core/Reactive/UnhandledError.h>
#include <Halyard/Core/Reactive/detail/DisposableHelpers.h>

namespace Halyard::Core::Reactive {

template <class T>
class Observable;
template <class T>
class ConnectableObservable;

template <class T>
struct IsObservable : std::false_type {};
template <class U>
struct IsObservable<Observable<U>> : std::true_type {};

namespace detail {

template <class T>
struct Handlers {
    std::function<void(const T&)> onNext;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onCompleted;
};

// The end of every Subscribe: enforces the grammar, serializes handlers with a re-entrant gate
// (a handler may cause a nested notification on its own thread) and tears the chain down at the end.
template <class T>
class SubscriberSink final : public IObserver<T>, public IDisposable {
public:
    explicit SubscriberSink(Handlers<T> handlers) : _handlers(std::move(handlers)) {}

    void SetUpstream(DisposablePtr upstream) { _upstream.Set(std::move(upstream)); }

    void OnNext(const T& value) override {
        std::exception_ptr failure;
        Handlers<T> released;
        {
            std::lock_guard lock(_gate);
            if (_stopped) return;
            ++_depth;
            try {
                if (_handlers.onNext) _handlers.onNext(value);
            } catch (...) {
                failure = std::current_exception();
                _stopped = true;
            }
            --_depth;
            released = ReleaseIfIdle();
        }
        if (failure) {
            _upstream.Dispose();
            ReportUnhandledError(failure);
        }
    }

    void OnError(std::exception_ptr error) override {
        std::exception_ptr failure;
        bool handled = false;
        Handlers<T> released;
        {
            std::lock_guard lock(_gate);
            if (_stopped) return;
            _stopped = true;
            ++_depth;
            try {
                if (_handlers.onError) {
                    handled = true;
                    _handlers.onError(error);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            --_depth;
            released = ReleaseIfIdle();
        }
        _upstream.Dispose();
        if (!handled) ReportUnhandledError(error);
        if (failure) ReportUnhandledError(failure);
    }

    void OnCompleted() override {
        std::exception_ptr failure;
        Handlers<T> released;
        {
            std::lock_guard lock(_gate);
            if (_stopped) return;
            _stopped = true;
            ++_depth;
            try {
                if (_handlers.onCompleted) _handlers.onCompleted();
            } catch (...) {
                failure = std::current_exception();
            }
            --_depth;
            released = ReleaseIfIdle();
        }
        _upstream.Dispose();
        if (failure) ReportUnhandledError(failure);
    }

    void Dispose() override {
        Handlers<T> released;
        {
            // Waits for a handler running on another thread; re-entrant from inside a handler.
            std::lock_guard lock(_gate);
            _stopped = true;
            released = ReleaseIfIdle();
        }
        _upstream.Dispose();
    }

private:
    // Handlers are freed once stopped and no handler is on the stack (they may capture the handle).
    Handlers<T> ReleaseIfIdle() {
        if (!_stopped || _depth != 0) return {};
        return std::move(_handlers);
    }

    std::recursive_mutex _gate;
    bool _stopped = false;
    int _depth = 0;
    Handlers<T> _handlers;
    DisposableSlot _upstream;
};

}  // namespace detail

template <class T>
class Observable {
public:
    using ValueType = T;
    using SubscribeFunction = std::function<DisposablePtr(const ObserverPtr<T>&)>;

    // A null observable (what a missing source looks like); subscribing it fails.
    Observable() = default;
    // The function subscribes one observer and returns what undoes it (null means nothing to undo).
    explicit Observable(SubscribeFunction subscribe) : _subscribe(std::move(subscribe)) {}

    static Observable Create(SubscribeFunction subscribe) { return Observable(std::move(subscribe)); }

    explicit operator bool() const { return static_cast<bool>(_subscribe); }

    // For operators: no grammar or serialization wrapper. A failure of the subscribe function
    // reaches the observer's OnError.
    DisposablePtr SubscribeRaw(const ObserverPtr<T>& observer) const {
        if (!_subscribe) throw ArgumentException("Cannot subscribe a null observable");
        try {
            auto disposable = _subscribe(observer);
            return disposable ? disposable : detail::EmptyDisposable();
        } catch (...) {
            observer->OnError(std::current_exception());
            return detail::EmptyDisposable();
        }
    }

    DisposablePtr Subscribe(std::function<void(const T&)> onNext = {},
                            std::function<void(std::exception_ptr)> onError = {},
                            std::function<void()> onCompleted = {}) const {
        if (!_subscribe) throw ArgumentException("Cannot subscribe a null observable");
        auto sink = std::make_shared<detail::SubscriberSink<T>>(
            detail::Handlers<T>{std::move(onNext), std::move(onError), std::move(onCompleted)});
        sink->SetUpstream(SubscribeRaw(sink));
        return sink;
    }

    DisposablePtr Subscribe(ObserverPtr<T> observer) const {
        if (!observer) throw ArgumentException("observer is null");
        return Subscribe([observer](const T& value) { observer->OnNext(value); },
                         [observer](std::exception_ptr error) { observer->OnError(error); },
                         [observer] { observer->OnCompleted(); });
    }

    // --- sources ---
    static Observable Return(T value) {
        return Observable([value = std::move(value)](const ObserverPtr<T>& observer) {
            observer->OnNext(value);
            observer->OnCompleted();
            return detail::EmptyDisposable();
        });
    }
    static Observable Empty() {
        return Observable([](const ObserverPtr<T>& observer) {
            observer->OnCompleted();
            return detail::EmptyDisposable();
        });
    }
    static Observable Never() {
        return Observable([](const ObserverPtr<T>&) { return detail::EmptyDisposable(); });
    }
    static Observable Throw(std::exception_ptr error) {
        return Observable([error](const ObserverPtr<T>& observer) {
            observer->OnError(error);
            return detail::EmptyDisposable();
        });
    }

    // --- operators (defined in their own headers, included below) ---
    // Maps each value; a throwing selector ends the stream with its failure.
    template <class F>
    auto Select(F selector) const -> Observable<std::decay_t<std::invoke_result_t<F&, const T&>>>;
    // Passes the values the predicate accepts; a throwing predicate ends the stream with its failure.
    template <class P>
    Observable<T> Where(P predicate) const;
    // Runs an action on each value before passing it on; a throwing action ends the stream.
    template <class F>
    Observable<T> Do(F action) const;
    // Delivers every notification through the scheduler, in order, one at a time.
    Observable<T> ObserveOn(SchedulerPtr scheduler) const;
    // For a stream of streams: follows the latest inner stream. The previous inner subscription
    // is disposed before the next one is made.
    auto Switch() const requires IsObservable<T>::value;
    // For a stream of streams: subscribes the inner streams one after another, in arrival order.
    auto Concat() const requires IsObservable<T>::value;
    // Shares one subscription of this stream; subscribers get the last bufferSize values first.
    ConnectableObservable<T> Replay(size_t bufferSize) const;
    // Shares one subscription of this stream without replay.
    ConnectableObservable<T> Publish() const;

private:
    SubscribeFunction _subscribe;
};

}  // namespace Halyard::Core::Reactive

#include <Halyard/Core/Reactive/ConnectableObservable.h>
#include <Halyard/Core/Reactive/detail/Concat.h>
#include <Halyard/Core/Reactive/detail/ObserveOn.h>
#include <Halyard/Core/Reactive/detail/SimpleOperators.h>
#include <Halyard/Core/Reactive/detail/Switch.h>
