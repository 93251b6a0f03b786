#pragma once
// Hands frames from a producer to one worker thread so that no frame waits behind another: at most
// one frame is being worked on and at most one waits. A frame offered while one waits replaces it;
// the replaced frame is counted and given to the dropped handler (on the worker, before the next
// frame is worked on), so drops are reported in order and never silently.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/Threading.h>

namespace Halyard::Platform::AV {

template <class Frame>
class NewestFrameHandoff {
public:
    using Handler = std::function<void(Frame&)>;

    // strip, when given, runs on a frame as it is replaced (on the offering thread, under the
    // hand-off's lock) to let go of what its report does not need, such as its picture.
    NewestFrameHandoff(std::string threadName, Handler work, Handler dropped, Handler strip = nullptr)
        : _core(std::make_shared<Core>()) {
        _core->work = std::move(work);
        _core->dropped = std::move(dropped);
        _core->strip = std::move(strip);
        _core->thread = std::thread([core = _core, name = std::move(threadName)] {
            Halyard::Core::SetCurrentThreadName(name);
            core->Run();
        });
    }
    ~NewestFrameHandoff() { Dispose(); }
    NewestFrameHandoff(const NewestFrameHandoff&) = delete;
    NewestFrameHandoff& operator=(const NewestFrameHandoff&) = delete;

    // False once disposed (the frame is not taken).
    bool Offer(Frame frame) {
        {
            std::lock_guard lock(_core->mutex);
            if (_core->stopping) return false;
            if (_core->waiting) {
                _core->droppedCount++;
                // Kept for the report; a worker stuck for long keeps only the newest reports.
                if (_core->replaced.size() >= MaxDropReports) _core->replaced.pop_front();
                if (_core->strip) _core->strip(*_core->waiting);
                _core->replaced.push_back(std::move(*_core->waiting));
            }
            _core->waiting = std::move(frame);
        }
        _core->wake.notify_one();
        return true;
    }

    // Waits until nothing waits and nothing is worked on. False when disposed meanwhile, or when
    // called from the worker itself (it would wait for itself).
    bool WaitIdle() {
        std::unique_lock lock(_core->mutex);
        if (std::this_thread::get_id() == _core->thread.get_id()) return false;
        Halyard::Core::ThreadPool::BlockingScope blocking;
        _core->idle.wait(
            lock, [this] { return _core->stopping || (!_core->waiting && _core->replaced.empty() && !_core->busy); });
        return !_core->stopping;
    }

    // After it returns nothing more is worked on (unless called from the worker, whose current frame
    // then finishes); a waiting frame is discarded without a report.
    void Dispose() {
        std::thread thread;
        {
            std::lock_guard lock(_core->mutex);
            _core->stopping = true;
            _core->waiting.reset();
            _core->replaced.clear();
            thread = std::move(_core->thread);
        }
        _core->wake.notify_all();
        _core->idle.notify_all();
        if (!thread.joinable()) return;
        if (thread.get_id() == std::this_thread::get_id()) {
            // Disposed from inside a handler: a pool thread finishes the join; the worker holds the
            // shared state until it ends.
            auto holder = std::make_shared<std::thread>(std::move(thread));
            Halyard::Core::ThreadPool::Post([holder] { holder->join(); });
        } else {
            thread.join();
        }
    }

    uint64_t Dropped() const {
        std::lock_guard lock(_core->mutex);
        return _core->droppedCount;
    }
    bool IsWorkerThread() const { return std::this_thread::get_id() == _workerId(); }

    static constexpr size_t MaxDropReports = 64;

private:
    struct Core {
        mutable std::mutex mutex;
        std::condition_variable wake, idle;
        std::optional<Frame> waiting;
        std::deque<Frame> replaced;
        bool busy = false;
        bool stopping = false;
        uint64_t droppedCount = 0;
        Handler work, dropped, strip;
        std::thread thread;
        std::thread::id id;

        void Run() {
            {
                std::lock_guard lock(mutex);
                id = std::this_thread::get_id();
            }
            std::unique_lock lock(mutex);
            for (;;) {
                busy = false;
                if (!waiting && replaced.empty()) idle.notify_all();
                wake.wait(lock, [this] { return stopping || waiting || !replaced.empty(); });
                if (stopping) return;
                busy = true;
                bool isDrop = !replaced.empty();
                {
                    // Released before the lock is taken again (a picture goes back to its pool).
                    Frame frame = isDrop ? std::move(replaced.front()) : std::move(*waiting);
                    if (isDrop) replaced.pop_front();
                    else waiting.reset();
                    lock.unlock();
                    try {
                        if (isDrop) {
                            if (dropped) dropped(frame);
                        } else {
                            work(frame);
                        }
                    } catch (...) {
                        // A handler's failure ends that frame only.
                    }
                }
                lock.lock();
            }
        }
    };
    std::thread::id _workerId() const {
        std::lock_guard lock(_core->mutex);
        return _core->id;
    }

    std::shared_ptr<Core> _core;
};

}  // namespace Halyard::Platform::AV
