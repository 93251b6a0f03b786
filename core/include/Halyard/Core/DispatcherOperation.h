#pragma once
#include <functional>
#include <memory>

#include <Halyard/Core/ConcurrentPool.h>
#include <Halyard/Core/ManualResetEvent.h>

namespace Halyard::Core {

// One queued callback of a DispatcherSlim, taken from a process-wide pool.
class DispatcherOperation {
public:
    std::function<void()> Delegate;
    // Present only for a sent operation: set when the callback has run.
    ManualResetEvent* ResetEvent = nullptr;

    static std::unique_ptr<DispatcherOperation> Create(std::function<void()> callback, ManualResetEvent* resetEvent);
    // Clears the operation and gives it back to the pool.
    static void Return(std::unique_ptr<DispatcherOperation> operation);
    static ConcurrentPool<DispatcherOperation>& Pool();

    // Fails with InvalidOperationException when the operation holds no callback.
    void Invoke();
    // Clears Delegate and ResetEvent.
    void Dispose();
};

}  // namespace Halyard::Core
