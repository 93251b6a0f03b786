#pragma once
// Defer(factory): calls the factory at each subscription and subscribes what it returns; a
// throwing factory, or a null result, reaches the subscriber as an error.
#include <type_traits>
#include <vector>

#include <Halyard/Core/Reactive/Observable.h>

namespace Halyard::Core::Reactive {

template <class F>
auto Defer(F factory) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    static_assert(IsObservable<Result>::value, "Defer's factory must return an Observable");
    using T = typename Result::ValueType;
    return Result([factory](const ObserverPtr<T>& observer) mutable -> DisposablePtr {
        Result made = factory();
        if (!made) throw InvalidOperationException("Defer's factory returned a null observable");
        return made.SubscribeRaw(observer);
    });
}

// Concatenates the given streams, one after another.
template <class T>
Observable<T> Concat(std::vector<Observable<T>> sources) {
    for (const auto& s : sources)
        if (!s) throw ArgumentException("Concat: a source is null");
    auto list = std::make_shared<const std::vector<Observable<T>>>(std::move(sources));
    return Observable<Observable<T>>([list](const ObserverPtr<Observable<T>>& observer) {
               for (const auto& s : *list) observer->OnNext(s);
               observer->OnCompleted();
               return detail::EmptyDisposable();
           })
        .Concat();
}

}  // namespace Halyard::Core::Reactive
