#include <Halyard/Core/AsyncLock.h>
#include <Halyard/Core/ThreadPool.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <variant>

namespace Halyard::Core {

namespace detail {

// Lives on the stack of the thread inside Lock, while the queue keeps a raw pointer to it. Release
// and Dispose take it off the queue, set its flag and notify while holding the mutex; notifying
// later could touch a waiter whose thread has already returned.
struct BlockingWaiter {
    std::condition_variable cv;
    bool granted = false;
    bool disposed = false;
};

struct AsyncLockState : std::enable_shared_from_this<AsyncLockState> {
    std::mutex mutex;
    bool held = false;
    bool disposed = false;
    std::deque<std::variant<BlockingWaiter*, TaskCompletionSource<AsyncLock::Releaser>>> waiters;

    AsyncLock::Releaser MakeReleaser();
    void Release();
};

struct AsyncLockHold {
    explicit AsyncLockHold(std::shared_ptr<AsyncLockState> s) : state(std::move(s)) {}
    ~AsyncLockHold() { ReleaseOnce(); }
    // The exchange lets only one caller through, because a second Release would hand the lock to
    // another waiter while the first still owns it.
    void ReleaseOnce() {
        if (!released.exchange(true)) state->Release();
    }
    std::shared_ptr<AsyncLockState> state;
    std::atomic<bool> released{false};
};

AsyncLock::Releaser AsyncLockState::MakeReleaser() {
    return AsyncLock::Releaser(std::make_shared<AsyncLockHold>(shared_from_this()));
}

void AsyncLockState::Release() {
    TaskCompletionSource<AsyncLock::Releaser> next;
    {
        std::lock_guard lock(mutex);
        if (waiters.empty()) {
            held = false;
            return;
        }
        auto waiter = std::move(waiters.front());
        waiters.pop_front();
        // Ownership passes straight to the next waiter; `held` stays set.
        if (auto* blocking = std::get_if<BlockingWaiter*>(&waiter)) {
            (*blocking)->granted = true;
            (*blocking)->cv.notify_one();
            return;
        }
        next = std::get<TaskCompletionSource<AsyncLock::Releaser>>(std::move(waiter));
    }
    // Runs the waiter's continuation here, outside the lock.
    next.TrySetResult(MakeReleaser());
}

}  // namespace detail

void AsyncLock::Releaser::Dispose() {
    // Moving the hold out empties the member first, so a repeated Dispose does nothing.
    if (auto hold = std::move(_hold)) hold->ReleaseOnce();
}

bool AsyncLock::Releaser::HoldsLock() const { return _hold && !_hold->released; }

AsyncLock::AsyncLock() : _state(std::make_shared<detail::AsyncLockState>()) {}

AsyncLock::~AsyncLock() { Dispose(); }

// Not reentrant: a holder that calls this again queues behind itself.
AsyncLock::Releaser AsyncLock::Lock() {
    detail::BlockingWaiter waiter;
    {
        std::unique_lock lock(_state->mutex);
        if (_state->disposed) throw ObjectDisposedException("AsyncLock");
        if (!_state->held) {
            _state->held = true;
        } else {
            _state->waiters.emplace_back(&waiter);
            ThreadPool::BlockingScope blocking;
            waiter.cv.wait(lock, [&] { return waiter.granted || waiter.disposed; });
            // A waiter is either granted or disposed, never both, since each path removes it from
            // the queue first.
            if (!waiter.granted) throw ObjectDisposedException("AsyncLock");
        }
    }
    return _state->MakeReleaser();
}

Task<AsyncLock::Releaser> AsyncLock::LockAsync() {
    TaskCompletionSource<Releaser> waiter;
    {
        std::lock_guard lock(_state->mutex);
        // Disposal before the call throws here directly; disposal while queued arrives through the
        // returned task.
        if (_state->disposed) throw ObjectDisposedException("AsyncLock");
        if (_state->held) {
            _state->waiters.emplace_back(waiter);
            return waiter.GetTask();
        }
        _state->held = true;
    }
    return Task<Releaser>::FromResult(_state->MakeReleaser());
}

size_t AsyncLock::WaitingCount() const {
    std::lock_guard lock(_state->mutex);
    return _state->waiters.size();
}

void AsyncLock::Dispose() {
    std::deque<std::variant<detail::BlockingWaiter*, TaskCompletionSource<Releaser>>> waiters;
    {
        std::lock_guard lock(_state->mutex);
        if (_state->disposed) return;
        _state->disposed = true;
        // Emptying the shared queue means a later Release by the holder finds nobody and just
        // clears `held`.
        waiters.swap(_state->waiters);
        for (auto& w : waiters)
            if (auto* blocking = std::get_if<detail::BlockingWaiter*>(&w)) {
                (*blocking)->disposed = true;
                (*blocking)->cv.notify_one();
            }
    }
    for (auto& w : waiters)
        if (auto* tcs = std::get_if<TaskCompletionSource<Releaser>>(&w))
            tcs->TrySetException(ObjectDisposedException("AsyncLock"));
}

}  // namespace Halyard::Core
