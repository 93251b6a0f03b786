#pragma once
// Where a thread wants work handed to it: a thread that owns a context (a DispatcherSlim, for
// example) installs it as its current one, and others post to it.
#include <any>
#include <coroutine>
#include <functional>

namespace Halyard::Core {

using SendOrPostCallback = std::function<void(const std::any& state)>;

class SynchronizationContext {
public:
    virtual ~SynchronizationContext() = default;
    // Queues the callback and returns at once.
    virtual void Post(SendOrPostCallback callback, std::any state) = 0;
    // Runs the callback and returns when it has run.
    virtual void Send(SendOrPostCallback callback, std::any state) = 0;
    virtual SynchronizationContext* CreateCopy() { return this; }

    virtual void Post(std::function<void()> callback) {
        Post([callback = std::move(callback)](const std::any&) { callback(); }, {});
    }

    // The calling thread's context; null when it has none.
    static SynchronizationContext* Current();
    static void SetSynchronizationContext(SynchronizationContext* context);

    // co_await SwitchTo(context): continue the coroutine inside `context` (posted).
    struct SwitchAwaiter {
        SynchronizationContext* context;
        bool await_ready() const noexcept { return context == nullptr || context == Current(); }
        void await_suspend(std::coroutine_handle<> handle) const {
            context->Post([handle](const std::any&) { handle.resume(); }, {});
        }
        void await_resume() const noexcept {}
    };
    static SwitchAwaiter SwitchTo(SynchronizationContext* context) { return {context}; }
};

}  // namespace Halyard::Core
