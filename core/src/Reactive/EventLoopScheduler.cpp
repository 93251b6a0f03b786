/*
 * Runs posted actions one at a time on a single dedicated thread, ordered by due time. The
 * scheduling calls put actions into a map kept in shared state, and the loop sleeps until the
 * first entry is due, takes it out and runs it with the mutex released. The thread and the
 * scheduler both own that state, while the handles of delayed actions refer to it weakly. Disposal
 * drops whatever is still queued and then ends the thread.
 */
#include <Halyard/Core/Reactive/EventLoopScheduler.h>

#include <map>
#include <optional>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/Threading.h>

#include "SchedulerLogging.h"

namespace Halyard::Core::Reactive {

using Clock = std::chrono::steady_clock;

struct EventLoopScheduler::State {
    using Key = std::pair<Clock::time_point, uint64_t>;
    std::mutex mutex;
    std::condition_variable wake;
    std::map<Key, std::function<void()>> queue;
    uint64_t sequence = 0;
    bool stopped = false;
    std::thread thread;
    std::thread::id threadId;
    std::string name;

    void Run() {
        SetCurrentThreadName(name);
        std::unique_lock lock(mutex);
        for (;;) {
            if (stopped) return;
            if (queue.empty()) {
                wake.wait(lock);
                continue;
            }
            auto it = queue.begin();
            if (it->first.first > Clock::now()) {
                const auto due = it->first.first;  // a copy: the node may go while we wait
                wake.wait_until(lock, due);
                continue;
            }
            auto action = std::move(it->second);
            queue.erase(it);
            lock.unlock();
            detail::RunReported(action, "EventLoopScheduler");
            // Clear the action while the mutex is free, since destroying its captures may call
            // back into this scheduler.
            action = nullptr;
            lock.lock();
        }
    }

    // Returns the key, or nothing when the loop has stopped.
    std::optional<Key> Add(Clock::time_point due, std::function<void()> action) {
        Key key;
        {
            std::lock_guard lock(mutex);
            if (stopped || !action) return std::nullopt;
            // The sequence number makes keys unique and keeps actions with the same due time in
            // the order they were added: (t, 4) runs before (t, 5).
            key = {due, sequence++};
            queue.emplace(key, std::move(action));
        }
        wake.notify_one();
        return key;
    }
};

EventLoopScheduler::EventLoopScheduler(std::string threadName) : _state(std::make_shared<State>()) {
    _state->name = std::move(threadName);
    // Holding the mutex keeps the new loop from running an action before threadId is set, so
    // IsLoopThread is right from the first action on.
    std::lock_guard lock(_state->mutex);
    _state->thread = std::thread([state = _state] { state->Run(); });
    _state->threadId = _state->thread.get_id();
}

EventLoopScheduler::~EventLoopScheduler() { Dispose(); }

void EventLoopScheduler::Schedule(std::function<void()> action) {
    if (!action) return;
    // Null was turned away above, so an empty result can only mean the loop has stopped.
    if (!_state->Add(Clock::now(), std::move(action))) throw ObjectDisposedException("EventLoopScheduler");
}

DisposablePtr EventLoopScheduler::Schedule(std::chrono::milliseconds delay, std::function<void()> action) {
    if (delay.count() < 0) delay = std::chrono::milliseconds(0);
    if (!action) return MakeDisposable(nullptr);
    auto key = _state->Add(Clock::now() + delay, std::move(action));
    if (!key) throw ObjectDisposedException("EventLoopScheduler");
    std::weak_ptr<State> weak = _state;
    return MakeDisposable([weak, key = *key] {
        // Declared outside the lock's scope so that the action's captures are destroyed after the
        // mutex is released.
        std::function<void()> dropped;
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            auto it = state->queue.find(key);
            // The key is gone once the action has been taken to run or was dropped; disposing the
            // handle then does nothing and does not interrupt a running action.
            if (it == state->queue.end()) return;
            dropped = std::move(it->second);
            state->queue.erase(it);
        }
    });
}

void EventLoopScheduler::Dispose() {
    std::thread thread;
    std::map<State::Key, std::function<void()>> dropped;
    {
        std::lock_guard lock(_state->mutex);
        if (_state->stopped) return;
        _state->stopped = true;
        dropped.swap(_state->queue);
        thread = std::move(_state->thread);
    }
    _state->wake.notify_all();
    dropped.clear();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        // Never join ourselves: the loop returns after this action, a pool thread collects it.
        ThreadPool::Post([t = std::make_shared<std::thread>(std::move(thread))] { t->join(); });
    } else {
        thread.join();
    }
}

bool EventLoopScheduler::IsLoopThread() const {
    std::lock_guard lock(_state->mutex);
    return _state->threadId == std::this_thread::get_id();
}

}  // namespace Halyard::Core::Reactive
