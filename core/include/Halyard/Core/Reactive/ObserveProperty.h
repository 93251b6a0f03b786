#pragma once
// ObserveProperty: the current value of one property of a BindableBase at subscription, then its
// value after every change notification carrying that property's name (ordinal comparison).
// Each emission reads the value anew, under a per-subscription gate, so the last value delivered
// is always the latest, whatever threads the setters run on. The source must outlive the stream.
#include <atomic>
#include <optional>
#include <string>

#include <Halyard/Core/BindableBase.h>
#include <Halyard/Core/Property.h>
#include <Halyard/Core/Reactive/Observable.h>

namespace Halyard::Core::Reactive {

namespace detail {
template <class T>
struct ObservePropertyState {
    std::recursive_mutex gate;
    ObserverPtr<T> observer;
    std::function<T()> getter;
    bool started = false;
    bool stopped = false;
    std::atomic<bool> disposed{false};

    void Emit() {
        std::lock_guard lock(gate);
        if (stopped || disposed) return;
        std::optional<T> value;
        try {
            value.emplace(getter());
        } catch (...) {
            stopped = true;
            observer->OnError(std::current_exception());
            return;
        }
        observer->OnNext(*value);
    }
};
}  // namespace detail

template <class T>
Observable<T> ObserveProperty(BindableBase& source, std::string propertyName, std::function<T()> getter) {
    if (!getter) throw ArgumentException("ObserveProperty: getter is null");
    auto* target = &source;
    return Observable<T>([target, propertyName, getter](const ObserverPtr<T>& observer) -> DisposablePtr {
        auto state = std::make_shared<detail::ObservePropertyState<T>>();
        state->observer = observer;
        state->getter = getter;
        auto subscription = std::make_shared<Subscription>(target->PropertyChanged.Subscribe(
            [state, propertyName](BindableBase*, const PropertyChangedEventArgs& args) {
                if (args.PropertyName != propertyName) return;
                std::lock_guard lock(state->gate);
                // A change racing the subscription is covered by the first emission, which reads later.
                if (state->started) state->Emit();
            }));
        {
            std::lock_guard lock(state->gate);
            state->started = true;
            state->Emit();
        }
        // Does not wait for an emission in flight (the gate may be held by a setter's thread that is
        // itself waiting for this one); the final subscriber drops anything that still arrives.
        return MakeDisposable([state, subscription] {
            state->disposed = true;
            subscription->Dispose();
        });
    });
}

// The same for a declared Property<T> of the source.
template <class T>
Observable<T> ObserveProperty(BindableBase& source, const Property<T>& property) {
    auto* p = &property;
    return ObserveProperty<T>(source, property.Name(), [p] { return p->Get(); });
}

}  // namespace Halyard::Core::Reactive
