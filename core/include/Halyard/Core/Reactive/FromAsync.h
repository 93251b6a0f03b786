#pragma once
// FromAsync(start): at each subscription starts the asynchronous operation; emits one Unit (or the
// task's value) when it succeeds and completes, or fails with its failure. Disposing before the
// operation finishes stops delivery; the operation itself runs on.
#include <atomic>
#include <type_traits>

#include <Halyard/Core/Reactive/Observable.h>
#include <Halyard/Core/Reactive/Unit.h>
#include <Halyard/Core/Task.h>

namespace Halyard::Core::Reactive {

namespace detail {
template <class TaskType>
struct TaskValue;
template <>
struct TaskValue<Task<void>> {
    using type = Unit;
};
template <class V>
struct TaskValue<Task<V>> {
    using type = V;
};
}  // namespace detail

template <class F>
auto FromAsync(F start) -> Observable<typename detail::TaskValue<std::invoke_result_t<F&>>::type> {
    using TaskType = std::invoke_result_t<F&>;
    using T = typename detail::TaskValue<TaskType>::type;
    return Observable<T>([start](const ObserverPtr<T>& observer) mutable -> DisposablePtr {
        auto active = std::make_shared<std::atomic<bool>>(true);
        TaskType task = start();
        if (!task.IsValid()) throw InvalidOperationException("FromAsync: the operation returned no task");
        task.ContinueWith(
            [observer, active](const TaskType& done) {
                if (!active->load()) return;
                if (done.IsCompletedSuccessfully()) {
                    if constexpr (std::is_same_v<TaskType, Task<void>>) observer->OnNext(Unit{});
                    else observer->OnNext(done.Get());
                    observer->OnCompleted();
                } else {
                    observer->OnError(done.Exception());
                }
            },
            ContinuationOptions::ExecuteSynchronously);
        return MakeDisposable([active] { active->store(false); });
    });
}

}  // namespace Halyard::Core::Reactive
