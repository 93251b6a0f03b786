#pragma once
// FromEvent(event): a stream of an Event's raisings. No arguments give Unit, one argument its
// value, several a tuple. Each subscription subscribes a handler; disposing it unsubscribes. The
// event must outlive the stream; dispose the subscriptions before the event goes.
#include <atomic>
#include <tuple>
#include <type_traits>

#include <Halyard/Core/Event.h>
#include <Halyard/Core/Reactive/Observable.h>
#include <Halyard/Core/Reactive/Unit.h>

namespace Halyard::Core::Reactive {

namespace detail {
template <class... Args>
struct EventValue {
    using type = std::tuple<std::decay_t<Args>...>;
    static type Make(Args... args) { return type(args...); }
};
template <>
struct EventValue<> {
    using type = Unit;
    static type Make() { return Unit{}; }
};
template <class A>
struct EventValue<A> {
    using type = std::decay_t<A>;
    static type Make(A a) { return type(a); }
};
}  // namespace detail

template <class... Args>
auto FromEvent(const Event<Args...>& event) -> Observable<typename detail::EventValue<Args...>::type> {
    using T = typename detail::EventValue<Args...>::type;
    const auto* source = &event;
    return Observable<T>([source](const ObserverPtr<T>& observer) -> DisposablePtr {
        auto active = std::make_shared<std::atomic<bool>>(true);
        auto subscription = std::make_shared<Subscription>(source->Subscribe([observer, active](Args... args) {
            if (active->load()) observer->OnNext(detail::EventValue<Args...>::Make(args...));
        }));
        return MakeDisposable([subscription, active] {
            active->store(false);
            subscription->Dispose();
        });
    });
}

}  // namespace Halyard::Core::Reactive
