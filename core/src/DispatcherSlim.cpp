#include <Halyard/Core/DispatcherSlim.h>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/TimerQueue.h>
#include <algorithm>

namespace Halyard::Core {

ConcurrentPool<DispatcherOperation>& DispatcherOperation::Pool() {
    // Never deleted, so operations can still be returned while statics are being destroyed.
    static auto* pool = new ConcurrentPool<DispatcherOperation>(3);
    return *pool;
}

std::unique_ptr<DispatcherOperation> DispatcherOperation::Create(std::function<void()> callback,
                                                                 ManualResetEvent* resetEvent) {
    auto operation = Pool().Take();
    operation->Delegate = std::move(callback);
    operation->ResetEvent = resetEvent;
    return operation;
}

void DispatcherOperation::Return(std::unique_ptr<DispatcherOperation> operation) {
    if (!operation) return;
    // Cleared first, so captured objects are released now and not held by the pool.
    operation->Dispose();
    Pool().Add(std::move(operation));
}

void DispatcherOperation::Invoke() {
    if (!Delegate) throw InvalidOperationException("The operation has no callback.");
    Delegate();
}

void DispatcherOperation::Dispose() {
    Delegate = nullptr;
    ResetEvent = nullptr;
}

DispatcherSlim::DispatcherSlim()
    : _owner(std::this_thread::get_id()), _previousContext(SynchronizationContext::Current()) {
    SynchronizationContext::SetSynchronizationContext(this);
}

DispatcherSlim::~DispatcherSlim() {
    // The old context is put back only on the owner thread, and only if nobody replaced this one
    // since.
    if (IsOwnerThread() && SynchronizationContext::Current() == this)
        SynchronizationContext::SetSynchronizationContext(_previousContext);
    std::lock_guard lock(_queueMutex);
    for (auto& op : _queue)
        if (op && op->ResetEvent) op.release();  // belongs to its (forever waiting) sender
}

void DispatcherSlim::Enqueue(std::unique_ptr<DispatcherOperation> operation) {
    std::lock_guard lock(_queueMutex);
    // The queue is a ring that starts at size 0, so the first call grows it and the modulo below
    // never divides by 0. Growing unrolls it: with 16 slots and head 5, old slots 5 to 15 move to
    // 0 to 10, and old slots 0 to 4 follow at 11 to 15.
    if (_queueCount == _queue.size()) {
        std::vector<std::unique_ptr<DispatcherOperation>> grown(std::max<size_t>(16, _queue.size() * 2));
        for (size_t i = 0; i < _queueCount; ++i) grown[i] = std::move(_queue[(_queueHead + i) % _queue.size()]);
        _queue.swap(grown);
        _queueHead = 0;
    }
    _queue[(_queueHead + _queueCount) % _queue.size()] = std::move(operation);
    ++_queueCount;
}

std::unique_ptr<DispatcherOperation> DispatcherSlim::Dequeue() {
    std::lock_guard lock(_queueMutex);
    if (_queueCount == 0) return nullptr;
    auto op = std::move(_queue[_queueHead]);
    _queueHead = (_queueHead + 1) % _queue.size();
    --_queueCount;
    return op;
}

size_t DispatcherSlim::QueueLength() const {
    std::lock_guard lock(_queueMutex);
    return _queueCount;
}

void DispatcherSlim::Post(std::function<void()> callback) {
    Enqueue(DispatcherOperation::Create(std::move(callback), nullptr));
}

void DispatcherSlim::Send(std::function<void()> callback) {
    if (IsOwnerThread()) {
        callback();  // the owner cannot wait for itself
        return;
    }
    auto event = _eventPool.Take();
    auto operation = DispatcherOperation::Create(std::move(callback), event.get());
    DispatcherOperation* raw = operation.get();
    Enqueue(std::move(operation));
    event->Wait();
    // RunCallbacks handed the operation back to us before setting the event.
    DispatcherOperation::Return(std::unique_ptr<DispatcherOperation>(raw));
    event->Reset();
    _eventPool.Add(std::move(event));
}

void DispatcherSlim::RunCallbacks() {
    // Counted once up front, so callbacks that post again are left for the next call and cannot
    // keep this loop going forever.
    size_t count = QueueLength();
    for (size_t i = 0; i < count; ++i) {
        auto operation = Dequeue();
        if (!operation) return;
        ManualResetEvent* sent = operation->ResetEvent;
        if (sent) {
            // The sender owns a sent operation; it gets it back once released.
            DispatcherOperation* raw = operation.release();
            try {
                raw->Invoke();
            } catch (...) {
                // The sender must be released on failure too, or it would wait forever; the
                // exception goes to the caller of RunCallbacks.
                sent->Set();
                throw;
            }
            sent->Set();
        } else {
            // A failing posted operation is simply freed, not pooled.
            operation->Invoke();
            DispatcherOperation::Return(std::move(operation));
        }
    }
}

void DispatcherSlim::Schedule(std::function<void()> action) { Post(std::move(action)); }

// The timer only posts the action, so it runs in a later RunCallbacks call, not right when the
// delay ends.
DisposablePtr DispatcherSlim::Schedule(std::chrono::milliseconds delay, std::function<void()> action) {
    // The dispatcher must outlive its timers (it lives as long as its owner's loop).
    return TimerQueue::ScheduleInline(delay, [this, action = std::move(action)] { Post(action); });
}

}  // namespace Halyard::Core
