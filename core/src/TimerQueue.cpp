/*
 * Starts callbacks once their delay has passed, using one detached thread that sleeps until the
 * earliest entry is due. Each entry is shared by the queue and the handle given to the caller;
 * disposing the handle only sets a flag, which is tested when the entry comes due. Ordinary
 * callbacks are then posted to the thread pool, while inline ones run on the timer thread itself
 * and hold up later timers until they return.
 */
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/Threading.h>
#include <Halyard/Core/TimerQueue.h>
#include <Halyard/Core/UnhandledError.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace Halyard::Core {
namespace {

using Clock = std::chrono::steady_clock;

struct TimerEntry {
    std::atomic<bool> cancelled{false};
    std::function<void()> action;
    bool inlineAction = false;
};

class TimerEntryHandle final : public IDisposable {
public:
    explicit TimerEntryHandle(std::shared_ptr<TimerEntry> entry) : _entry(std::move(entry)) {}
    void Dispose() override { _entry->cancelled = true; }

private:
    std::shared_ptr<TimerEntry> _entry;
};

class Timers {
public:
    Timers() {
        std::thread([this] { Run(); }).detach();
    }

    DisposablePtr Add(std::chrono::milliseconds delay, std::function<void()> action, bool inlineAction) {
        auto entry = std::make_shared<TimerEntry>();
        entry->action = std::move(action);
        entry->inlineAction = inlineAction;
        auto due = Clock::now() + std::max(delay, std::chrono::milliseconds(0));
        {
            std::lock_guard lock(_mutex);
            // The thread needs waking only if it would otherwise sleep too long; a later entry is
            // found when it next looks.
            bool earliest = _entries.empty() || due < _entries.begin()->first;
            _entries.emplace(due, entry);
            if (earliest) _cv.notify_one();
        }
        return std::make_shared<TimerEntryHandle>(entry);
    }

private:
    void Run() {
        SetCurrentThreadName("timers");
        std::unique_lock lock(_mutex);
        for (;;) {
            if (_entries.empty()) {
                _cv.wait(lock);
                continue;
            }
            auto due = _entries.begin()->first;
            if (Clock::now() < due) {
                _cv.wait_until(lock, due);
                continue;
            }
            auto entry = _entries.begin()->second;
            _entries.erase(_entries.begin());
            // What an action holds is freed once its time has come, even while its handle is
            // kept, and never under the lock (a destructor may schedule a timer itself).
            lock.unlock();
            if (entry->cancelled) {
                entry->action = nullptr;
            } else if (entry->inlineAction) {
                try {
                    entry->action();
                } catch (...) {
                    ReportUnhandledError(std::current_exception(), "a timer callback");
                }
                entry->action = nullptr;
            } else {
                ThreadPool::Post([entry] {
                    // Moved into a local so that the captures are freed when this work ends, even
                    // if the handle keeps the entry alive.
                    auto action = std::move(entry->action);
                    entry->action = nullptr;
                    // Tested again because the handle may be disposed while the work waits in the
                    // pool's queue. Once the action has started, disposing no longer stops it.
                    if (!entry->cancelled) action();
                });
            }
            entry.reset();
            lock.lock();
        }
    }

    std::mutex _mutex;
    std::condition_variable _cv;
    std::multimap<Clock::time_point, std::shared_ptr<TimerEntry>> _entries;
};

Timers& Instance() {
    // Never destroyed, because the detached thread keeps using it until the process ends.
    static Timers* timers = new Timers();
    return *timers;
}

}  // namespace

DisposablePtr TimerQueue::Schedule(std::chrono::milliseconds delay, std::function<void()> action) {
    return Instance().Add(delay, std::move(action), false);
}

DisposablePtr TimerQueue::ScheduleInline(std::chrono::milliseconds delay, std::function<void()> action) {
    return Instance().Add(delay, std::move(action), true);
}

}  // namespace Halyard::Core
