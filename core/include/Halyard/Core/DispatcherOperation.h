#pragma once
#include <any>
#include <functional>
#include <memory>
#include <variant>

#include <Halyard/Core/ConcurrentPool.h>
#include <Halyard/Core/ManualResetEvent.h>
#include <Halyard/Core/SynchronizationContext.h>

namespace Halyard::Core {

// One queued callback of a DispatcherSlim, taken from a process-wide pool.
class DispatcherOperation {
public:
    using Callback = std::variant<std::monostate, std::function<void()>, SendOrPostCallback>;

    Callback Delegate;
    std::any State;
    // Present only for a sent operation: set when the callback has run.
    ManualResetEvent* ResetEvent = nullptr;

    static std::unique_ptr<DispatcherOperation> Create(Callback callback, std::any state, ManualResetEvent* resetEvent);
    // Clears the operation and gives it back to the pool.
    static void Return(std::unique_ptr<DispatcherOperation> operation);
    static ConcurrentPool<DispatcherOperation>& Pool();

    void Invoke();
    // Clears Delegate, State and ResetEvent.
    void Dispose();
};

}  // namespace Halyard::Core
