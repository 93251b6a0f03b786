/*
 * Implements the completion, waiting and failure side of tasks, plus factories and combinators
 * built on them. Waiters block on the state's condition variable, while continuations are queued
 * under its mutex as long as the task is pending. Delay, WhenAll and WhenAny block no thread:
 * unless the outcome is known at once, they hand out the task of a completion source that a timer,
 * a cancellation or a continuation finishes later.
 */
#include <Halyard/Core/Task.h>

namespace Halyard::Core {
namespace detail {

// The type held by an exception_ptr is tested by rethrowing it; classes derived from
// OperationCanceledException count too.
bool IsCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const OperationCanceledException&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool TaskStateBase::TrySetError(std::exception_ptr err) {
    // A cancellation exception thus ends the task as Canceled, not Faulted, whoever raised it.
    auto newStatus = IsCancellation(err) ? TaskStatus::Canceled : TaskStatus::Faulted;
    return TryComplete(newStatus, std::move(err), [] {});
}

bool TaskStateBase::TrySetCanceled() {
    return TryComplete(TaskStatus::Canceled, std::make_exception_ptr(OperationCanceledException()), [] {});
}

// False means the task has already completed and the continuation was not stored, so the caller
// has to run it itself.
bool TaskStateBase::AddContinuation(std::function<void()> continuation) {
    std::lock_guard lock(mutex);
    if (status.load(std::memory_order_relaxed) != TaskStatus::Pending) return false;
    continuations.push_back(std::move(continuation));
    return true;
}

void TaskStateBase::Wait() const {
    if (IsCompleted()) return;
    // Tells the pool that this worker is about to block, so that it may start another; otherwise
    // workers that all wait for queued work could stall the pool. Finished tasks return above
    // without this cost.
    ThreadPool::BlockingScope blocking;
    std::unique_lock lock(mutex);
    const_cast<std::condition_variable&>(cv).wait(lock, [this] { return IsCompleted(); });
}

bool TaskStateBase::WaitFor(std::chrono::milliseconds timeout) const {
    if (IsCompleted()) return true;
    ThreadPool::BlockingScope blocking;
    std::unique_lock lock(mutex);
    return const_cast<std::condition_variable&>(cv).wait_for(lock, timeout, [this] { return IsCompleted(); });
}

void TaskStateBase::ThrowIfFailed() const {
    std::exception_ptr err;
    {
        std::lock_guard lock(mutex);
        err = error;
    }
    if (err) std::rethrow_exception(err);
}

}  // namespace detail

Task<void> Task<void>::CompletedTask() {
    static const Task<void> completed = [] {
        auto state = std::make_shared<detail::TaskState<void>>();
        state->TrySetValue();
        return Task<void>(std::static_pointer_cast<detail::TaskStateBase>(state));
    }();
    return completed;
}

Task<void> Task<void>::FromException(std::exception_ptr error) {
    auto state = std::make_shared<detail::TaskState<void>>();
    state->TrySetError(std::move(error));
    return Task<void>(std::static_pointer_cast<detail::TaskStateBase>(state));
}

Task<void> Task<void>::FromCanceled() {
    auto state = std::make_shared<detail::TaskState<void>>();
    state->TrySetCanceled();
    return Task<void>(std::static_pointer_cast<detail::TaskStateBase>(state));
}

Task<void> Task<void>::Delay(std::chrono::milliseconds delay, CancellationToken token) {
    // Tested before the range check: a cancelled token with a negative delay gives a cancelled
    // task, not an exception.
    if (token.IsCancellationRequested()) return FromCanceled();
    if (delay.count() < 0) throw ArgumentOutOfRangeException("delay");
    TaskCompletionSource<void> tcs;
    if (delay.count() == 0) {
        tcs.TrySetResult();
        return tcs.GetTask();
    }
    // Shared and empty at first, because the timer's callback must capture it before the token
    // registration exists.
    auto registration = std::make_shared<CancellationRegistration>();
    auto timer = TimerQueue::Schedule(delay, [tcs, registration] {
        tcs.TrySetResult();
        registration->Dispose();
    });
    if (token.CanBeCanceled()) {
        *registration = token.Register([tcs, timer] {
            timer->Dispose();
            // Completing here would run awaiting coroutines inside Cancel(); hand them to the pool.
            ThreadPool::Post([tcs] { tcs.TrySetCanceled(); });
        });
    }
    return tcs.GetTask();
}

Task<void> Task<void>::WhenAll(const std::vector<Task<void>>& tasks) {
    if (tasks.empty()) return CompletedTask();
    struct Shared {
        std::atomic<size_t> remaining;
        TaskCompletionSource<void> tcs;
        std::vector<Task<void>> tasks;
    };
    auto shared = std::make_shared<Shared>();
    // Set the full count before attaching anything, as a continuation may run during the loop
    // below. The one that brings it to zero, for three tasks the third to finish, settles the
    // result.
    shared->remaining = tasks.size();
    shared->tasks = tasks;
    for (const auto& task : tasks) {
        task.State()->RunOrAddContinuation([shared] {
            if (--shared->remaining != 0) return;
            // The first failure in list order wins; otherwise cancelled if any was cancelled.
            bool cancelled = false;
            for (auto& t : shared->tasks) {
                if (t.IsFaulted()) {
                    shared->tcs.TrySetException(t.Exception());
                    return;
                }
                cancelled = cancelled || t.IsCanceled();
            }
            if (cancelled) shared->tcs.TrySetCanceled();
            else shared->tcs.TrySetResult();
        });
    }
    return shared->tcs.GetTask();
}

Task<size_t> Task<void>::WhenAny(const std::vector<Task<void>>& tasks) {
    if (tasks.empty()) throw ArgumentException("WhenAny needs at least one task");
    TaskCompletionSource<size_t> tcs;
    for (size_t i = 0; i < tasks.size(); ++i) {
        // The first task to finish sets the index and later attempts change nothing; a failed or
        // cancelled task counts as finished too.
        tasks[i].State()->RunOrAddContinuation([tcs, i] { tcs.TrySetResult(i); });
    }
    return tcs.GetTask();
}

std::exception_ptr MakeTimeoutError(const std::optional<std::string>& message) {
    return message ? std::make_exception_ptr(TimeoutException(*message)) : std::make_exception_ptr(TimeoutException());
}

}  // namespace Halyard::Core
