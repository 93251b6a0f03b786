/*
 * Runs a callback once after a delay, with each Start replacing the countdown before it. Start and
 * Stop raise a generation number, and a countdown acts only if its own number is still current:
 * after two starts the first holds 1, finds 2 and returns.
 */
#include <Halyard/Core/OneShotTimer.h>
#include <Halyard/Core/TimerQueue.h>

#include <mutex>

namespace Halyard::Core {

struct OneShotTimer::State {
    std::mutex mutex;
    uint64_t generation = 0;
    bool running = false;
    DisposablePtr pending;
    std::function<void()> callback;
};

OneShotTimer::OneShotTimer(std::function<void()> callback) : _state(std::make_shared<State>()) {
    _state->callback = std::move(callback);
}

OneShotTimer::~OneShotTimer() { Stop(); }

void OneShotTimer::Start(std::chrono::milliseconds delay) {
    DisposablePtr previous;
    std::lock_guard lock(_state->mutex);
    uint64_t generation = ++_state->generation;
    previous = std::move(_state->pending);
    _state->running = true;
    // Weak, so a pending countdown does not keep the state alive after the timer is gone.
    std::weak_ptr<State> weak = _state;
    _state->pending = TimerQueue::Schedule(delay, [weak, generation] {
        auto state = weak.lock();
        if (!state) return;
        {
            std::lock_guard inner(state->mutex);
            // A restart or stop after this countdown was scheduled wins.
            if (state->generation != generation || !state->running) return;
            state->running = false;
            state->pending.reset();
        }
        // Called with the mutex released and running already false, so the callback may start the
        // timer again.
        state->callback();
    });
    if (previous) previous->Dispose();
}

void OneShotTimer::Stop() {
    std::lock_guard lock(_state->mutex);
    ++_state->generation;
    _state->running = false;
    if (_state->pending) {
        _state->pending->Dispose();
        _state->pending.reset();
    }
}

bool OneShotTimer::IsRunning() const {
    std::lock_guard lock(_state->mutex);
    return _state->running;
}

}  // namespace Halyard::Core
