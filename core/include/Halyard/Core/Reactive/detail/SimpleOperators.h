/*
 * Implements three operators that each wrap the downstream observer in one of their own and
 * subscribe that wrapper to the source. A value passes through the user's function and then
 * downstream within the same call, with no queue or thread change. The shared base class holds a
 * single done flag: the first error or completion to set it is forwarded, and later ends, as well
 * as values that find it set, are dropped. An exception from the user's function becomes such an
 * error.
 */
#pragma once
// Select, Where and Do: stateless one-to-one operators.
#include <atomic>
#include <optional>

#include <Halyard/Core/Reactive/Observable.h>

namespace Halyard::Core::Reactive {
namespace detail {

// Forwards to a downstream observer and stops forwarding once it has sent an end itself.
template <class TIn, class TOut>
class ForwardingObserver : public IObserver<TIn> {
public:
    explicit ForwardingObserver(ObserverPtr<TOut> downstream) : _downstream(std::move(downstream)) {}

    void OnError(std::exception_ptr error) override {
        // exchange returns the old value, so if an error and a completion race, just the one that
        // sees false reaches the downstream.
        if (!_done.exchange(true)) _downstream->OnError(error);
    }
    void OnCompleted() override {
        if (!_done.exchange(true)) _downstream->OnCompleted();
    }

protected:
    bool IsDone() const { return _done.load(); }
    void Fail(std::exception_ptr error) { OnError(error); }

    ObserverPtr<TOut> _downstream;

private:
    std::atomic<bool> _done{false};
};

template <class TIn, class TOut, class F>
class SelectObserver final : public ForwardingObserver<TIn, TOut> {
public:
    SelectObserver(ObserverPtr<TOut> downstream, F selector)
        : ForwardingObserver<TIn, TOut>(std::move(downstream)), _selector(std::move(selector)) {}
    void OnNext(const TIn& value) override {
        if (this->IsDone()) return;
        // An optional gives the result a home outside the try block without requiring TOut to be
        // default-constructible.
        std::optional<TOut> mapped;
        try {
            mapped.emplace(_selector(value));
        } catch (...) {
            this->Fail(std::current_exception());
            return;
        }
        // Kept outside the try, so an exception thrown by the downstream is not mistaken for a
        // selector failure.
        this->_downstream->OnNext(*mapped);
    }

private:
    F _selector;
};

template <class T, class P>
class WhereObserver final : public ForwardingObserver<T, T> {
public:
    WhereObserver(ObserverPtr<T> downstream, P predicate)
        : ForwardingObserver<T, T>(std::move(downstream)), _predicate(std::move(predicate)) {}
    void OnNext(const T& value) override {
        if (this->IsDone()) return;
        bool pass;
        try {
            pass = _predicate(value);
        } catch (...) {
            this->Fail(std::current_exception());
            return;
        }
        if (pass) this->_downstream->OnNext(value);
    }

private:
    P _predicate;
};

template <class T, class F>
class DoObserver final : public ForwardingObserver<T, T> {
public:
    DoObserver(ObserverPtr<T> downstream, F action)
        : ForwardingObserver<T, T>(std::move(downstream)), _action(std::move(action)) {}
    void OnNext(const T& value) override {
        if (this->IsDone()) return;
        // The action runs before the value is forwarded, so when it throws the downstream gets the
        // error in place of that value.
        try {
            _action(value);
        } catch (...) {
            this->Fail(std::current_exception());
            return;
        }
        this->_downstream->OnNext(value);
    }

private:
    F _action;
};

}  // namespace detail

template <class T>
template <class F>
auto Observable<T>::Select(F selector) const -> Observable<std::decay_t<std::invoke_result_t<F&, const T&>>> {
    using TOut = std::decay_t<std::invoke_result_t<F&, const T&>>;
    // Copied into the lambda, so the result does not depend on this Observable object staying
    // alive.
    auto source = *this;
    return Observable<TOut>([source, selector](const ObserverPtr<TOut>& downstream) {
        // Each subscription gets its own copy of the selector, so state held by value in a
        // function object is not shared between subscribers.
        return source.SubscribeRaw(std::make_shared<detail::SelectObserver<T, TOut, F>>(downstream, selector));
    });
}

template <class T>
template <class P>
Observable<T> Observable<T>::Where(P predicate) const {
    auto source = *this;
    return Observable<T>([source, predicate](const ObserverPtr<T>& downstream) {
        return source.SubscribeRaw(std::make_shared<detail::WhereObserver<T, P>>(downstream, predicate));
    });
}

template <class T>
template <class F>
Observable<T> Observable<T>::Do(F action) const {
    auto source = *this;
    return Observable<T>([source, action](const ObserverPtr<T>& downstream) {
        return source.SubscribeRaw(std::make_shared<detail::DoObserver<T, F>>(downstream, action));
    });
}

}  // namespace Halyard::Core::Reactive
