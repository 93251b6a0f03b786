#pragma once
// A named, highest-priority thread that runs a loop until asked to stop. Stop never joins the
// calling thread itself: a teardown that runs on the worker (a failure it reported tears the
// session down on it) hands the final join to a pool thread.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <Halyard/Core/Disposable.h>

namespace Halyard::Streamer::Common::Managers::detail {

class WorkerThread final : public Core::IDisposable {
public:
    // The loop gets the stop flag and returns when it is set (or its own reason to end).
    WorkerThread(std::string name, std::function<void(const std::atomic<bool>& stop)> loop);
    ~WorkerThread() override;

    // Requests the end and joins; the join goes to a pool thread when called on the worker, or
    // always when joinOnDispose is false (a loop blocked in a read ends only once its channel is
    // closed, which may come later in the same teardown).
    void Dispose() override;
    void JoinOnDispose(bool join) { _joinOnDispose = join; }
    // Waits until the loop has returned; false on time-out.
    bool WaitForExit(std::chrono::milliseconds timeout) const;
    // Requests the end only.
    void RequestStop() { _stop->store(true); }
    bool IsRunning() const { return _running->load(); }
    bool IsCurrentThread() const { return std::this_thread::get_id() == _id; }

private:
    std::shared_ptr<std::atomic<bool>> _stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> _running = std::make_shared<std::atomic<bool>>(true);
    std::thread _thread;
    std::thread::id _id;
    std::atomic<bool> _disposed{false};
    bool _joinOnDispose = true;
};

}  // namespace Halyard::Streamer::Common::Managers::detail
