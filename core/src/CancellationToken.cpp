#include <Halyard/Core/CancellationToken.h>
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/TimerQueue.h>
#include <Halyard/Core/UnhandledError.h>

#include <condition_variable>
#include <map>

namespace Halyard::Core {
namespace detail {

struct CancellationState {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> cancelled{false};
    uint64_t nextId = 1;
    std::map<uint64_t, std::function<void()>> callbacks;

    void Cancel() {
        std::map<uint64_t, std::function<void()>> toRun;
        {
            std::lock_guard lock(mutex);
            if (cancelled) return;
            cancelled = true;
            toRun.swap(callbacks);
        }
        cv.notify_all();
        // One failing callback must not keep the others from running, nor fail the Cancel() call
        // of a caller that cannot know what was registered.
        for (auto& [id, callback] : toRun) {
            try {
                callback();
            } catch (...) {
                ReportUnhandledError(std::current_exception(), "a cancellation callback");
            }
        }
    }
};

}  // namespace detail

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
    if (this != &other) {
        // The old registration is removed first; otherwise its callback would stay registered with
        // nothing left to remove it.
        Dispose();
        _state = std::move(other._state);
        _id = other._id;
    }
    return *this;
}

void CancellationRegistration::Dispose() {
    if (!_state) return;
    {
        std::lock_guard lock(_state->mutex);
        // Once Cancel has taken the callbacks, this erases nothing and does not wait, so the
        // callback may still run after Dispose returns.
        _state->callbacks.erase(_id);
    }
    _state.reset();
}

bool CancellationToken::IsCancellationRequested() const { return _state && _state->cancelled; }

void CancellationToken::ThrowIfCancellationRequested() const {
    if (IsCancellationRequested()) throw OperationCanceledException();
}

CancellationRegistration CancellationToken::Register(std::function<void()> callback) const {
    if (!_state) return {};
    {
        std::lock_guard lock(_state->mutex);
        // Checked under the mutex Cancel uses, so a callback is either stored in time or run
        // below, never lost. Run below, its exceptions reach the caller.
        if (!_state->cancelled) {
            uint64_t id = _state->nextId++;
            _state->callbacks.emplace(id, std::move(callback));
            return CancellationRegistration(_state, id);
        }
    }
    callback();
    return {};
}

// True means cancelled, false means the timeout passed; without a state the full timeout is slept.
bool CancellationToken::WaitFor(std::chrono::milliseconds timeout) const {
    if (!_state) {
        ThreadPool::BlockingScope blocking;
        std::this_thread::sleep_for(timeout);
        return false;
    }
    ThreadPool::BlockingScope blocking;
    std::unique_lock lock(_state->mutex);
    return _state->cv.wait_for(lock, timeout, [this] { return _state->cancelled.load(); });
}

CancellationTokenSource::CancellationTokenSource() : _state(std::make_shared<detail::CancellationState>()) {}

CancellationTokenSource::~CancellationTokenSource() { Dispose(); }

CancellationToken CancellationTokenSource::Token() const { return CancellationToken(_state); }

void CancellationTokenSource::Cancel() { _state->Cancel(); }

void CancellationTokenSource::CancelAfter(std::chrono::milliseconds delay) {
    std::weak_ptr<detail::CancellationState> weak = _state;
    auto timer = TimerQueue::Schedule(delay, [weak] {
        if (auto state = weak.lock()) state->Cancel();
    });
    // The latest call replaces the earlier delay: 100 ms followed by 500 ms leaves the 500 ms
    // timer, unless the first has already started.
    if (_timer) _timer->Dispose();
    _timer = timer;
}

bool CancellationTokenSource::IsCancellationRequested() const { return _state->cancelled; }

// Does not cancel: the state is kept, so tokens stay usable and Cancel still works.
void CancellationTokenSource::Dispose() {
    if (_timer) {
        _timer->Dispose();
        _timer.reset();
    }
    _links.clear();
}

std::shared_ptr<CancellationTokenSource> CancellationTokenSource::CreateLinked(
    const std::vector<CancellationToken>& tokens) {
    auto source = std::make_shared<CancellationTokenSource>();
    std::weak_ptr<detail::CancellationState> weak = source->_state;
    for (const auto& token : tokens) {
        // Register runs the callback at once for a token already cancelled, so the new source can
        // be returned cancelled.
        source->_links.push_back(token.Register([weak] {
            if (auto state = weak.lock()) state->Cancel();
        }));
    }
    return source;
}

}  // namespace Halyard::Core
