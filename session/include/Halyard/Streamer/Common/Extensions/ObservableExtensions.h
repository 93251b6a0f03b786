#pragma once
// Reactive helpers of the session, the user interface and the platform layer.
#include <functional>
#include <memory>
#include <type_traits>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Reactive/Defer.h>
#include <Halyard/Core/Reactive/FromAsync.h>
#include <Halyard/Core/Reactive/Observable.h>
#include <Halyard/Core/Task.h>

namespace Halyard::Streamer::Common::Extensions {

class ObservableExtensions {
public:
    ObservableExtensions() = delete;

    // Runs the handler once per value, one run after another: values arriving during a run wait in
    // order and none is skipped. A failure escaping a handler ends the subscription and goes to the
    // unhandled-failure path; handlers catch their own failures.
    template <class T>
    static Core::DisposablePtr SubscribeAsync(const Core::Reactive::Observable<T>& source,
                                              std::function<Core::Task<>()> handler) {
        if (!source) throw Core::ArgumentException("source is null");
        if (!handler) throw Core::ArgumentException("handler is null");
        return source.Select([handler](const T&) { return Core::Reactive::FromAsync(handler); }).Concat().Subscribe();
    }

    template <class T>
    static Core::DisposablePtr SubscribeAsync(const Core::Reactive::Observable<T>& source,
                                              std::function<Core::Task<>(T)> handler) {
        if (!source) throw Core::ArgumentException("source is null");
        if (!handler) throw Core::ArgumentException("handler is null");
        return source
            .Select([handler](const T& value) {
                return Core::Reactive::FromAsync([handler, value] { return handler(value); });
            })
            .Concat()
            .Subscribe();
    }

    // Maps every value to a resource, disposing the previous resource before the selector makes
    // the next. Disposing the subscription disposes the current resource. A failing selector ends
    // the stream with its failure.
    template <class TResult, class TSource>
    static Core::Reactive::Observable<std::shared_ptr<TResult>> SelectDispose(
        const Core::Reactive::Observable<TSource>& source,
        std::function<std::shared_ptr<TResult>(const TSource&)> selector) {
        static_assert(std::is_base_of_v<Core::IDisposable, TResult>, "the resource must be disposable");
        if (!source) throw Core::ArgumentException("source is null");
        if (!selector) throw Core::ArgumentException("selector is null");
        using Resource = std::shared_ptr<TResult>;
        return source
            .Select([selector](const TSource& value) {
                return Core::Reactive::Observable<Resource>(
                    [selector, value](const Core::Reactive::ObserverPtr<Resource>& observer) -> Core::DisposablePtr {
                        Resource resource = selector(value);
                        observer->OnNext(resource);
                        if (!resource) return nullptr;
                        return std::static_pointer_cast<Core::IDisposable>(resource);
                    });
            })
            .Switch();
    }

    // Adds the item to the composite and returns it.
    template <class T>
    static std::shared_ptr<T> DisposeWith(std::shared_ptr<T> item, Core::CompositeDisposable* composite) {
        if (!composite) throw Core::ArgumentException("composite is null");
        composite->Add(item);
        return item;
    }
    template <class T>
    static std::shared_ptr<T> DisposeWith(std::shared_ptr<T> item,
                                          const std::shared_ptr<Core::CompositeDisposable>& composite) {
        return DisposeWith(std::move(item), composite.get());
    }
};

}  // namespace Halyard::Streamer::Common::Extensions
