/*
 * Queues actions against a virtual clock that moves only when the caller drives it, so delays pass
 * without real waiting. Actions run on the thread that calls RunPending, AdvanceBy or RunAll,
 * which all go through RunOneDueBy. The mutex is free while an action runs, so actions may
 * schedule or cancel others, and their exceptions reach the caller.
 */
#include <Halyard/Core/Reactive/ManualScheduler.h>

#include <map>

namespace Halyard::Core::Reactive {

struct ManualScheduler::State {
    using Key = std::pair<std::chrono::milliseconds, uint64_t>;
    std::mutex mutex;
    std::chrono::milliseconds now{0};
    uint64_t sequence = 0;
    std::map<Key, std::function<void()>> queue;
};

ManualScheduler::ManualScheduler() : _state(std::make_shared<State>()) {}
ManualScheduler::~ManualScheduler() = default;

void ManualScheduler::Schedule(std::function<void()> action) { Add(Now(), std::move(action)); }

DisposablePtr ManualScheduler::Schedule(std::chrono::milliseconds delay, std::function<void()> action) {
    if (delay.count() < 0) delay = std::chrono::milliseconds(0);
    return Add(Now() + delay, std::move(action));
}

DisposablePtr ManualScheduler::Add(std::chrono::milliseconds due, std::function<void()> action) {
    State::Key key;
    {
        std::lock_guard lock(_state->mutex);
        key = {due, _state->sequence++};
        _state->queue.emplace(key, std::move(action));
    }
    std::weak_ptr<State> weak = _state;
    return MakeDisposable([weak, key] {
        // Outlives the lock below, so the captures are destroyed with the mutex free.
        std::function<void()> dropped;
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            auto it = state->queue.find(key);
            if (it == state->queue.end()) return;
            dropped = std::move(it->second);
            state->queue.erase(it);
        }
    });
}

std::chrono::milliseconds ManualScheduler::Now() const {
    std::lock_guard lock(_state->mutex);
    return _state->now;
}

// Moves the clock up to the entry's due time before running it, never back. With now at 0, entries
// at 10 and 30 and a limit of 20, the first call runs one action at time 10 and the second returns
// false.
bool ManualScheduler::RunOneDueBy(std::chrono::milliseconds limit) {
    std::function<void()> action;
    {
        std::lock_guard lock(_state->mutex);
        if (_state->queue.empty()) return false;
        auto it = _state->queue.begin();
        if (it->first.first > limit) return false;
        if (it->first.first > _state->now) _state->now = it->first.first;
        action = std::move(it->second);
        _state->queue.erase(it);
    }
    if (action) action();
    return true;
}

// An action that schedules more work without delay extends this loop, as that work is already due.
size_t ManualScheduler::RunPending() {
    size_t count = 0;
    while (RunOneDueBy(Now())) ++count;
    return count;
}

size_t ManualScheduler::AdvanceBy(std::chrono::milliseconds delta) {
    auto target = Now() + delta;
    size_t count = 0;
    while (RunOneDueBy(target)) ++count;
    std::lock_guard lock(_state->mutex);
    // Covers the time left after the last action. The clock may already be past target if an
    // action advanced it itself.
    if (_state->now < target) _state->now = target;
    return count;
}

// The limit ends the run even when actions keep rescheduling themselves.
size_t ManualScheduler::RunAll(size_t limit) {
    size_t count = 0;
    while (count < limit && RunOneDueBy(std::chrono::milliseconds::max())) ++count;
    return count;
}

size_t ManualScheduler::PendingCount() const {
    std::lock_guard lock(_state->mutex);
    return _state->queue.size();
}

}  // namespace Halyard::Core::Reactive
