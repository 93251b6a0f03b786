/*
 * Runs a loop on its own named thread of highest priority and ends it by a shared stop flag, which
 * the loop has to check itself. Dispose sets the flag and either joins or leaves the join to a
 * pool task.
 */
#include "WorkerThread.h"

#include <Halyard/Core/Task.h>
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/Threading.h>
#include <Halyard/Streamer/Common/Logger.h>

namespace Halyard::Streamer::Common::Managers::detail {

WorkerThread::WorkerThread(std::string name, std::function<void(const std::atomic<bool>& stop)> loop) {
    // Captures the shared flags, not this, so the thread may outlive the object.
    _thread = std::thread([name = std::move(name), loop = std::move(loop), stop = _stop, running = _running] {
        Core::SetCurrentThreadName(name);
        Core::SetCurrentThreadHighestPriority();
        try {
            loop(*stop);
        } catch (const std::exception& e) {
            LogFor("StreamerManager")->Error(e, "A session thread failed");
        } catch (...) {
            LogFor("StreamerManager")->Error("A session thread failed with an unknown failure");
        }
        running->store(false);
    });
    _id = _thread.get_id();
}

WorkerThread::~WorkerThread() { Dispose(); }

void WorkerThread::Dispose() {
    // The exchange lets one caller through; the destructor may call again.
    if (_disposed.exchange(true)) return;
    _stop->store(true);
    if (!_thread.joinable()) return;
    // A thread cannot join itself, so the handle moves to a task.
    if (IsCurrentThread() || !_joinOnDispose) {
        Core::Forget(Core::Task<>::Run([thread = std::make_shared<std::thread>(std::move(_thread))] {
            Core::ThreadPool::BlockingScope blocking;
            thread->join();
        }));
        return;
    }
    _thread.join();
}

// Polls the flag, since the handle may have moved away.
bool WorkerThread::WaitForExit(std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (_running->load()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace Halyard::Streamer::Common::Managers::detail
