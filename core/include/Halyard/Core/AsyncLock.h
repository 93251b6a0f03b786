#pragma once
// Mutual exclusion that can be taken blocking or awaited. Not re-entrant: a holder that asks again
// waits for itself. Each acquisition yields a Releaser; disposing it (or dropping its last copy)
// releases the lock exactly once, however many copies of it exist or are disposed.
#include <memory>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Task.h>

namespace Halyard::Core {

namespace detail {
struct AsyncLockState;
struct AsyncLockHold;
}  // namespace detail

class AsyncLock final : public IDisposable {
public:
    class Releaser final : public IDisposable {
    public:
        Releaser() = default;  // holds no lock; Dispose does nothing
        explicit Releaser(std::shared_ptr<detail::AsyncLockHold> hold) : _hold(std::move(hold)) {}
        void Dispose() override;
        bool HoldsLock() const;

    private:
        std::shared_ptr<detail::AsyncLockHold> _hold;
    };

    AsyncLock();
    ~AsyncLock() override;
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;

    // Blocks until the lock is obtained. ObjectDisposedException once disposed.
    Releaser Lock();
    // Completes at once when the lock is free; otherwise when it is handed over, on the releasing
    // thread. ObjectDisposedException (thrown, or as the task's failure for a waiter) once disposed.
    Task<Releaser> LockAsync();
    // Further acquisitions fail; pending waiters fail with ObjectDisposedException.
    void Dispose() override;
    // Acquisitions queued for the lock right now (blocking and awaiting); tests wait on it to know
    // that a waiter is in place.
    size_t WaitingCount() const;

private:
    std::shared_ptr<detail::AsyncLockState> _state;
};

}  // namespace Halyard::Core
