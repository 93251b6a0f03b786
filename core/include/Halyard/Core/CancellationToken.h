#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <Halyard/Core/Disposable.h>

namespace Halyard::Core {

namespace detail {
struct CancellationState;
}

// Unregisters its callback when destroyed. A callback that is running when the registration is
// disposed on another thread finishes first.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(std::shared_ptr<detail::CancellationState> state, uint64_t id)
        : _state(std::move(state)), _id(id) {}
    CancellationRegistration(CancellationRegistration&& other) noexcept
        : _state(std::move(other._state)), _id(other._id) {}
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    ~CancellationRegistration() { Dispose(); }
    void Dispose();

private:
    std::shared_ptr<detail::CancellationState> _state;
    uint64_t _id = 0;
};

class CancellationToken {
public:
    // A token that is never cancelled.
    CancellationToken() = default;
    static CancellationToken None() { return {}; }

    bool IsCancellationRequested() const;
    bool CanBeCanceled() const { return static_cast<bool>(_state); }
    // Throws OperationCanceledException when cancellation was requested.
    void ThrowIfCancellationRequested() const;
    // Runs the callback on cancellation (at once, on this thread, when already cancelled).
    [[nodiscard]] CancellationRegistration Register(std::function<void()> callback) const;
    // Waits until cancelled or the time passes; true when cancelled.
    bool WaitFor(std::chrono::milliseconds timeout) const;

private:
    friend class CancellationTokenSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state) : _state(std::move(state)) {}
    std::shared_ptr<detail::CancellationState> _state;
};

class CancellationTokenSource final : public IDisposable {
public:
    CancellationTokenSource();
    ~CancellationTokenSource() override;
    CancellationTokenSource(const CancellationTokenSource&) = delete;
    CancellationTokenSource& operator=(const CancellationTokenSource&) = delete;

    CancellationToken Token() const;
    // Runs registered callbacks on the calling thread; a failing one goes to ReportUnhandledError
    // and the rest still run. Idempotent.
    void Cancel();
    void CancelAfter(std::chrono::milliseconds delay);
    bool IsCancellationRequested() const;
    void Dispose() override;

    // A source cancelled when any of the given tokens is.
    static std::shared_ptr<CancellationTokenSource> CreateLinked(const std::vector<CancellationToken>& tokens);

private:
    std::shared_ptr<detail::CancellationState> _state;
    std::vector<CancellationRegistration> _links;
    DisposablePtr _timer;
};

}  // namespace Halyard::Core
