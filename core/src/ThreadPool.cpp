/*
 * Runs queued work on detached threads that are started on demand and may retire when idle.
 * Posting wakes an idle worker or, if too few are running, starts one. Workers that announce a
 * blocking section stop counting as running, so others can take their place and work that waits
 * for other pool work can go on. One mutex guards the queue and the thread counters.
 */
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/Threading.h>
#include <Halyard/Core/UnhandledError.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace Halyard::Core {
namespace {

thread_local bool t_isPoolThread = false;
// Scopes nest (a blocking section that then waits on a task); only the outermost one counts, so a
// worker is never counted blocked twice.
thread_local unsigned t_blockingDepth = 0;

class Pool {
public:
    Pool() : _core(std::max<size_t>(4, std::thread::hardware_concurrency())) {}

    void Post(std::function<void()> work) {
        std::lock_guard lock(_mutex);
        _queue.push_back(std::move(work));
        // A woken worker counts as idle until it gets the mutex, so earlier items may already
        // claim the idle workers: with one idle and one item queued before this, 1 > 1 fails and a
        // new thread is considered.
        if (_idle > _queue.size() - 1) {
            _cv.notify_one();
        } else {
            MaybeSpawnLocked();
        }
    }

    void EnterBlocking() {
        std::lock_guard lock(_mutex);
        ++_blocked;
        if (!_queue.empty() && _idle == 0) MaybeSpawnLocked();
    }
    void LeaveBlocking() {
        std::lock_guard lock(_mutex);
        --_blocked;
    }
    size_t ThreadCount() {
        std::lock_guard lock(_mutex);
        return _threads;
    }
    size_t Core() const { return _core; }

private:
    void MaybeSpawnLocked() {
        size_t waiting = _idle + _blocked;
        // With 8 threads, 1 idle and 3 blocked, 4 are running; a core of 8 then allows another.
        size_t running = _threads > waiting ? _threads - waiting : 0;
        if (running < _core && _threads < kMaxThreads) {
            // Counted before the thread starts, so that the next Post already sees it.
            ++_threads;
            std::thread([this] { Worker(); }).detach();
        }
    }

    void Worker() {
        t_isPoolThread = true;
        SetCurrentThreadName("pool");
        std::unique_lock lock(_mutex);
        for (;;) {
            if (_queue.empty()) {
                ++_idle;
                bool woke = _cv.wait_for(lock, std::chrono::seconds(20), [this] { return !_queue.empty(); });
                --_idle;
                // Only workers above the core size leave after 20 idle seconds; the others go back
                // to waiting.
                if (!woke && _threads > _core) {
                    --_threads;
                    return;
                }
                continue;
            }
            auto work = std::move(_queue.front());
            _queue.pop_front();
            lock.unlock();
            try {
                work();
            } catch (...) {
                ReportUnhandledError(std::current_exception(), "pool work");
            }
            // Destroy the captures before taking the mutex: a destructor that posts work would
            // otherwise deadlock.
            work = nullptr;
            lock.lock();
        }
    }

    static constexpr size_t kMaxThreads = 2048;
    const size_t _core;
    std::mutex _mutex;
    std::condition_variable _cv;
    std::deque<std::function<void()>> _queue;
    size_t _threads = 0;
    size_t _idle = 0;
    size_t _blocked = 0;
};

Pool& Instance() {
    // Never destroyed: detached workers may still touch it while the process exits.
    static Pool* pool = new Pool();
    return *pool;
}

}  // namespace

void ThreadPool::Post(std::function<void()> work) { Instance().Post(std::move(work)); }
bool ThreadPool::IsPoolThread() { return t_isPoolThread; }
size_t ThreadPool::ThreadCount() { return Instance().ThreadCount(); }
size_t ThreadPool::CoreThreadCount() { return Instance().Core(); }

ThreadPool::BlockingScope::BlockingScope() : _active(t_isPoolThread) {
    if (_active && t_blockingDepth++ == 0) Instance().EnterBlocking();
}
ThreadPool::BlockingScope::~BlockingScope() {
    if (_active && --t_blockingDepth == 0) Instance().LeaveBlocking();
}

}  // namespace Halyard::Core
