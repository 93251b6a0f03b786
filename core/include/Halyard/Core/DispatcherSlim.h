#pragma once
// Lets other threads hand work to one owner thread, which runs it when it calls RunCallbacks at
// points of its own choosing. Installs itself as the owner thread's synchronization context and
// also serves as a scheduler for that thread.
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <Halyard/Core/ConcurrentPool.h>
#include <Halyard/Core/DispatcherOperation.h>
#include <Halyard/Core/IScheduler.h>
#include <Halyard/Core/SynchronizationContext.h>

namespace Halyard::Core {

class DispatcherSlim final : public SynchronizationContext, public IScheduler {
public:
    // The calling thread becomes the owner.
    DispatcherSlim();
    ~DispatcherSlim() override;
    DispatcherSlim(const DispatcherSlim&) = delete;
    DispatcherSlim& operator=(const DispatcherSlim&) = delete;

    // Steady posting allocates nothing after warm-up (for callbacks small enough to be stored in
    // place).
    void Post(std::function<void()> callback) override;
    // From the owner thread: runs at once. From any other thread: queues and waits until the owner
    // has run it; a failing callback still releases the sender (the failure goes to the owner).
    // A sender must not rely on an owner that has stopped draining: it would wait for ever.
    void Send(std::function<void()> callback) override;

    // Owner thread only: runs at most the operations queued when it was called, in order. A
    // failing callback's exception leaves this call; the operations still counted stay queued.
    void RunCallbacks();

    bool IsOwnerThread() const { return std::this_thread::get_id() == _owner; }
    size_t QueueLength() const;

    // IScheduler: work posted to the owner thread.
    void Schedule(std::function<void()> action) override;
    DisposablePtr Schedule(std::chrono::milliseconds delay, std::function<void()> action) override;

private:
    void Enqueue(std::unique_ptr<DispatcherOperation> operation);
    std::unique_ptr<DispatcherOperation> Dequeue();

    const std::thread::id _owner;
    // A ring that only grows, so a steady flow of operations allocates nothing.
    mutable std::mutex _queueMutex;
    std::vector<std::unique_ptr<DispatcherOperation>> _queue;
    size_t _queueHead = 0;
    size_t _queueCount = 0;
    ConcurrentPool<ManualResetEvent> _eventPool{1};
    SynchronizationContext* _previousContext;
};

}  // namespace Halyard::Core
