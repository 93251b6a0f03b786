#pragma once
// Task<T>: an eager, shareable handle to an asynchronous result. Work started with Task<T>::Run
// runs on the shared ThreadPool; coroutines returning Task<T> start at once on the calling thread
// and resume on the thread that completes what they await. Waiting on a pool thread tells the pool,
// so blocking on tasks from tasks cannot deadlock it.
//
// Failure: Get()/Wait() rethrow the original exception; a cancelled task throws
// OperationCanceledException. An OperationCanceledException escaping work marks the task cancelled.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <Halyard/Core/CancellationToken.h>
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/TimerQueue.h>

namespace Halyard::Core {

// Pending is the one non-final state; TryComplete refuses to leave any of the others.
enum class TaskStatus { Pending, RanToCompletion, Faulted, Canceled };

template <class T = void>
class Task;
template <class T = void>
class TaskCompletionSource;

namespace detail {

// The mutex guards error, continuations and the writing of the value in TaskState; status is
// atomic as well, so that IsCompleted can poll it without locking.
struct TaskStateBase {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::atomic<TaskStatus> status{TaskStatus::Pending};
    std::exception_ptr error;
    std::vector<std::function<void()>> continuations;

    virtual ~TaskStateBase() = default;

    // Moves the task out of Pending at most once. Of two racing callers the second gets false, and
    // its store function is not called, so its value is discarded.
    template <class Store>
    bool TryComplete(TaskStatus newStatus, std::exception_ptr err, Store&& store) {
        std::vector<std::function<void()>> toRun;
        {
            std::lock_guard lock(mutex);
            if (status.load(std::memory_order_relaxed) != TaskStatus::Pending) return false;
            // Runs before the status changes: a reader that sees a final status also sees the
            // value, and if storing throws, the task is still Pending and can be failed instead.
            store();
            error = std::move(err);
            status.store(newStatus, std::memory_order_release);
            // Taken out under the lock and run after it, because a continuation may use this same
            // task and the mutex is not recursive.
            toRun.swap(continuations);
        }
        cv.notify_all();
        // In registration order, on this thread; a slow continuation delays the caller that
        // completed the task.
        for (auto& c : toRun) c();
        return true;
    }
    bool TrySetError(std::exception_ptr err);
    bool TrySetCanceled();
    // Registers a continuation; false (not registered) when the task has already completed.
    bool AddContinuation(std::function<void()> continuation);
    void RunOrAddContinuation(std::function<void()> continuation) {
        // A copy is passed on, so the original is still callable when registration is refused.
        if (!AddContinuation(continuation)) continuation();
    }
    // Acquire pairs with the release store in TryComplete, making the stored outcome visible to
    // whoever sees completion.
    bool IsCompleted() const { return status.load(std::memory_order_acquire) != TaskStatus::Pending; }
    void Wait() const;
    bool WaitFor(std::chrono::milliseconds timeout) const;
    void ThrowIfFailed() const;
};

template <class T>
struct TaskState : TaskStateBase {
    // Filled on success alone, so it may be dereferenced only once the task has run to completion.
    std::optional<T> value;
    bool TrySetValue(T v) {
        return TryComplete(TaskStatus::RanToCompletion, nullptr, [&] { value.emplace(std::move(v)); });
    }
};

template <>
struct TaskState<void> : TaskStateBase {
    bool TrySetValue() {
        return TryComplete(TaskStatus::RanToCompletion, nullptr, [] {});
    }
};

bool IsCancellation(const std::exception_ptr& error);

template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<Task<T>> : std::true_type {};

template <class T>
struct TaskPromise;

}  // namespace detail

// RunOnPool queues the follow-up as a pool job. ExecuteSynchronously runs it on the completing
// thread, or on the registering thread when the task has already completed, so it suits short
// work.
enum class ContinuationOptions { RunOnPool, ExecuteSynchronously };

// Serves both as the task without a result and as the base of Task<T>. Copies are handles to the
// same state, and a Task<T> copied to a Task<void> loses nothing but its static type. Members that
// read the outcome or wait for it dereference the state, so they need a valid task.
template <>
class Task<void> {
public:
    using promise_type = detail::TaskPromise<void>;
    using ValueType = void;

    Task() = default;  // an invalid (empty) task; IsValid() is false
    explicit Task(std::shared_ptr<detail::TaskStateBase> state) : _state(std::move(state)) {}

    bool IsValid() const { return static_cast<bool>(_state); }
    TaskStatus Status() const { return _state->status.load(std::memory_order_acquire); }
    bool IsCompleted() const { return _state->IsCompleted(); }
    bool IsCompletedSuccessfully() const { return Status() == TaskStatus::RanToCompletion; }
    bool IsFaulted() const { return Status() == TaskStatus::Faulted; }
    bool IsCanceled() const { return Status() == TaskStatus::Canceled; }
    // The failure of a faulted or cancelled task, else null.
    std::exception_ptr Exception() const {
        std::lock_guard lock(_state->mutex);
        return _state->error;
    }

    // Blocks until completed, then rethrows its failure.
    void Wait() const {
        _state->Wait();
        _state->ThrowIfFailed();
    }
    void Get() const { Wait(); }
    // Blocks up to the timeout; true when completed (does not throw the task's failure).
    bool Wait(std::chrono::milliseconds timeout) const { return _state->WaitFor(timeout); }
    // Blocks until completed without throwing.
    void WaitQuiet() const { _state->Wait(); }

    bool SameAs(const Task<void>& other) const { return _state == other._state; }

    template <class F>
    auto ContinueWith(F&& f, ContinuationOptions options = ContinuationOptions::RunOnPool) const;

    // Coroutine support.
    bool await_ready() const noexcept { return IsCompleted(); }
    bool await_suspend(std::coroutine_handle<> handle) const {
        // False means the task completed after await_ready looked, and the coroutine carries on
        // without suspending. Otherwise it is resumed by, and on, the completing thread.
        return _state->AddContinuation([handle] { handle.resume(); });
    }
    void await_resume() const { _state->ThrowIfFailed(); }

    static Task<void> CompletedTask();
    static Task<void> FromException(std::exception_ptr error);
    template <class E>
    static Task<void> FromException(E error) {
        return FromException(std::make_exception_ptr(std::move(error)));
    }
    static Task<void> FromCanceled();
    static Task<void> Delay(std::chrono::milliseconds delay, CancellationToken token = {});
    static Task<void> Delay(int milliseconds, CancellationToken token = {}) {
        return Delay(std::chrono::milliseconds(milliseconds), token);
    }
    // Runs f on the pool; f may return a value, nothing, or a task (which is unwrapped).
    template <class F>
    static auto Run(F&& f);
    static Task<void> WhenAll(const std::vector<Task<void>>& tasks);
    // Completes with the index of the first task to complete.
    static Task<size_t> WhenAny(const std::vector<Task<void>>& tasks);

    const std::shared_ptr<detail::TaskStateBase>& State() const { return _state; }

protected:
    std::shared_ptr<detail::TaskStateBase> _state;
};

template <class T>
class Task : public Task<void> {
public:
    using promise_type = detail::TaskPromise<T>;
    using ValueType = T;

    Task() = default;
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : Task<void>(std::move(state)) {}

    // Blocks until completed; returns the result or rethrows the failure.
    T Get() const {
        _state->Wait();
        _state->ThrowIfFailed();
        // Copies the value, since other handles may read the same result; T has to be copyable.
        return *TypedState()->value;
    }
    T Result() const { return Get(); }

    template <class F>
    auto ContinueWith(F&& f, ContinuationOptions options = ContinuationOptions::RunOnPool) const;

    T await_resume() const {
        _state->ThrowIfFailed();
        return *TypedState()->value;
    }

    static Task<T> FromResult(T value) {
        auto state = std::make_shared<detail::TaskState<T>>();
        state->TrySetValue(std::move(value));
        return Task<T>(state);
    }
    static Task<T> FromException(std::exception_ptr error) {
        auto state = std::make_shared<detail::TaskState<T>>();
        state->TrySetError(std::move(error));
        return Task<T>(state);
    }
    template <class E>
    static Task<T> FromException(E error) {
        return FromException(std::make_exception_ptr(std::move(error)));
    }
    static Task<T> FromCanceled() {
        auto state = std::make_shared<detail::TaskState<T>>();
        state->TrySetCanceled();
        return Task<T>(state);
    }
    static Task<std::vector<T>> WhenAll(const std::vector<Task<T>>& tasks);

    std::shared_ptr<detail::TaskState<T>> TypedState() const {
        // The cast relies on the constructor above, which takes a TaskState<T>, so a valid Task<T>
        // has that state type.
        return std::static_pointer_cast<detail::TaskState<T>>(_state);
    }
};

template <class T>
class TaskCompletionSource {
public:
    TaskCompletionSource() : _state(std::make_shared<detail::TaskState<T>>()) {}
    Task<T> GetTask() const { return Task<T>(_state); }

    template <class U = T>
    requires(!std::is_void_v<U>) bool TrySetResult(U value) const { return _state->TrySetValue(std::move(value)); }
    template <class U = T>
    requires std::is_void_v<U>
    bool TrySetResult() const { return _state->TrySetValue(); }
    template <class... A>
    void SetResult(A&&... value) const {
        if (!TrySetResult(std::forward<A>(value)...))
            throw InvalidOperationException("The task has already completed.");
    }
    bool TrySetException(std::exception_ptr error) const { return _state->TrySetError(std::move(error)); }
    template <class E>
    bool TrySetException(E error) const {
        return TrySetException(std::make_exception_ptr(std::move(error)));
    }
    bool TrySetCanceled() const { return _state->TrySetCanceled(); }
    bool IsCompleted() const { return _state->IsCompleted(); }

private:
    std::shared_ptr<detail::TaskState<T>> _state;
};

namespace detail {

template <class T>
struct TaskPromise {
    // Shared with the returned Task, because the coroutine frame holding this promise may be gone
    // before the result is read.
    std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();
    Task<T> get_return_object() { return Task<T>(state); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    // Not suspending at the end lets the frame destroy itself; no code may resume or destroy the
    // handle after that.
    std::suspend_never final_suspend() noexcept { return {}; }
    template <class U>
    void return_value(U&& value) {
        // Completes the task while the coroutine's locals still exist, so waiters and
        // continuations can run before those locals are destroyed.
        state->TrySetValue(T(std::forward<U>(value)));
    }
    void unhandled_exception() { state->TrySetError(std::current_exception()); }
};

template <>
struct TaskPromise<void> {
    std::shared_ptr<TaskState<void>> state = std::make_shared<TaskState<void>>();
    Task<void> get_return_object() { return Task<void>(state); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() { state->TrySetValue(); }
    void unhandled_exception() { state->TrySetError(std::current_exception()); }
};

// Completes `target` from the outcome of calling f (value, void or task, unwrapped).
template <class R, class F>
void CompleteFrom(const std::shared_ptr<TaskState<R>>& target, F&& f) {
    using Out = std::invoke_result_t<F>;
    try {
        // With f returning Task<int>, Out is Task<int> and R is int: target stays pending until
        // the inner task completes, and no thread blocks here meanwhile.
        if constexpr (IsTask<Out>::value) {
            Out inner = f();
            auto innerState = inner.State();
            innerState->RunOrAddContinuation([target, inner] {
                auto err = inner.Exception();
                // Tested before err, as a cancelled task may carry an exception too.
                if (inner.IsCanceled()) {
                    target->TrySetCanceled();
                } else if (err) {
                    target->TrySetError(err);
                } else if constexpr (std::is_void_v<R>) {
                    target->TrySetValue();
                } else {
                    // Does not block, the inner task being complete by now.
                    target->TrySetValue(inner.Get());
                }
            });
        } else if constexpr (std::is_void_v<Out>) {
            f();
            target->TrySetValue();
        } else {
            target->TrySetValue(f());
        }
    } catch (...) {
        // Also covers an f that throws before it returns its task. If target has already
        // completed, this has no effect.
        target->TrySetError(std::current_exception());
    }
}

template <class Out>
struct ValueOf {
    using type = Out;
};
// Peels one layer: Task<Task<int>> gives Task<int>.
template <class T>
struct ValueOf<Task<T>> {
    using type = T;
};

}  // namespace detail

template <class F>
auto Task<void>::Run(F&& f) {
    using Out = std::invoke_result_t<std::decay_t<F>>;
    using R = typename detail::ValueOf<Out>::type;
    auto state = std::make_shared<detail::TaskState<R>>();
    ThreadPool::Post(
        [state, fn = std::decay_t<F>(std::forward<F>(f))]() mutable { detail::CompleteFrom<R>(state, fn); });
    if constexpr (std::is_void_v<R>) return Task<void>(std::static_pointer_cast<detail::TaskStateBase>(state));
    else return Task<R>(state);
}

namespace detail {
template <class Antecedent, class F>
auto ContinueImpl(const Antecedent& antecedent, F&& f, ContinuationOptions options) {
    using Out = std::invoke_result_t<std::decay_t<F>, Antecedent>;
    using R = typename ValueOf<Out>::type;
    auto state = std::make_shared<TaskState<R>>();
    auto run = [state, antecedent, fn = std::decay_t<F>(std::forward<F>(f))]() mutable {
        CompleteFrom<R>(state, [&] { return fn(antecedent); });
    };
    if (options == ContinuationOptions::ExecuteSynchronously) {
        antecedent.State()->RunOrAddContinuation(std::move(run));
    } else {
        antecedent.State()->RunOrAddContinuation(
            [run = std::move(run)]() mutable { ThreadPool::Post(std::move(run)); });
    }
    if constexpr (std::is_void_v<R>) return Task<void>(std::static_pointer_cast<TaskStateBase>(state));
    else return Task<R>(state);
}
}  // namespace detail

template <class F>
auto Task<void>::ContinueWith(F&& f, ContinuationOptions options) const {
    return detail::ContinueImpl(*this, std::forward<F>(f), options);
}

template <class T>
template <class F>
auto Task<T>::ContinueWith(F&& f, ContinuationOptions options) const {
    return detail::ContinueImpl(*this, std::forward<F>(f), options);
}

template <class T>
Task<std::vector<T>> Task<T>::WhenAll(const std::vector<Task<T>>& tasks) {
    // Copied to the base handles, which share the same states.
    std::vector<Task<void>> plain(tasks.begin(), tasks.end());
    return Task<void>::WhenAll(plain).ContinueWith(
        [tasks](const Task<void>& all) {
            // Rethrows a failure, which makes the combined task fail; otherwise results are
            // collected in input order, not completion order.
            all.Get();
            std::vector<T> results;
            results.reserve(tasks.size());
            for (auto& t : tasks) results.push_back(t.Get());
            return results;
        },
        ContinuationOptions::ExecuteSynchronously);
}

// Completes when `task` does, or fails with TimeoutException(message) after `milliseconds`
// (-1: no limit, returns `task` itself; 0: fails at once unless `task` has already completed).
// The guarded task is not cancelled; its later outcome is ignored.
template <class TaskT>
TaskT TimeoutAfter(const TaskT& task, int milliseconds, std::optional<std::string> message = std::nullopt);

// Marks a call whose completion nobody waits for.
inline void Forget(const Task<void>&) {}

// Copies the outcome of the completed `source` into `proxy` (no effect when proxy has completed).
template <class T>
void MarshalTaskResults(const Task<void>& source, const TaskCompletionSource<T>& proxy) {
    switch (source.Status()) {
        case TaskStatus::Faulted: proxy.TrySetException(source.Exception()); break;
        case TaskStatus::Canceled: proxy.TrySetCanceled(); break;
        case TaskStatus::RanToCompletion:
            if constexpr (std::is_void_v<T>) {
                proxy.TrySetResult();
            } else if (auto typed = std::dynamic_pointer_cast<detail::TaskState<T>>(source.State())) {
                proxy.TrySetResult(*typed->value);
            } else {
                proxy.TrySetResult(T{});
            }
            break;
        default: break;
    }
}

std::exception_ptr MakeTimeoutError(const std::optional<std::string>& message);

template <class TaskT>
TaskT TimeoutAfter(const TaskT& task, int milliseconds, std::optional<std::string> message) {
    using T = typename TaskT::ValueType;
    // A completed task is returned before the range check, so even -5 is accepted for it.
    if (task.IsCompleted() || milliseconds == -1) return task;
    if (milliseconds < -1) throw ArgumentOutOfRangeException("milliseconds");
    // Timer and task race to complete this proxy; the loser's TrySet call returns false and
    // changes nothing.
    TaskCompletionSource<T> proxy;
    if (milliseconds == 0) {
        proxy.TrySetException(MakeTimeoutError(message));
        return proxy.GetTask();
    }
    // Scheduled before the continuation is registered, because the continuation captures the
    // handle to cancel the timer.
    auto timer = TimerQueue::Schedule(std::chrono::milliseconds(milliseconds),
                                      [proxy, message] { proxy.TrySetException(MakeTimeoutError(message)); });
    // The continuation lives in the task's own state: holding the task strongly there would keep a
    // task that never completes alive for ever.
    std::weak_ptr<detail::TaskStateBase> weakState = task.State();
    task.State()->RunOrAddContinuation([timer, proxy, weakState] {
        timer->Dispose();
        if (auto state = weakState.lock()) MarshalTaskResults<T>(Task<void>(state), proxy);
    });
    return proxy.GetTask();
}

}  // namespace Halyard::Core
