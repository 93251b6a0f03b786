#pragma once
// Where a thread wants work handed to it: a thread that owns a context (a DispatcherSlim, for
// example) installs it as its current one, and others post to it. A callback carries its own state
// in its captures.
#include <coroutine>
#include <functional>

namespace Halyard::Core {

class SynchronizationContext {
public:
    virtual ~SynchronizationContext() = default;
    // Queues the callback and returns at once.
    virtual void Post(std::function<void()> callback) = 0;
    // Runs the callback and returns when it has run.
    virtual void Send(std::function<void()> callback) = 0;

    // The calling thread's context; null when it has none.
    static SynchronizationContext* Current();
    static void SetSynchronizationContext(SynchronizationContext* context);

    // co_await SwitchTo(context): continue the coroutine inside `context` (posted).
    struct SwitchAwaiter {
        SynchronizationContext* context;
        bool await_ready() const noexcept { return context == nullptr || context == Current(); }
        void await_suspend(std::coroutine_handle<> handle) const {
            context->Post([handle] { handle.resume(); });
        }
        void await_resume() const noexcept {}
    };
    static SwitchAwaiter SwitchTo(SynchronizationContext* context) { return {context}; }
};

}  // namespace Halyard::Core
