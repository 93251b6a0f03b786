#pragma once
// The shared worker pool. It keeps a core of workers and adds one whenever every worker is blocked
// inside a BlockingScope (waiting on a task, a lock or a dispatcher) while work is queued, so tasks
// that wait on other tasks cannot starve the pool. Extra workers leave after a while idle. A
// failure escaping posted work goes to ReportUnhandledError and the worker goes on.
#include <cstddef>
#include <functional>

namespace Halyard::Core {

class ThreadPool {
public:
    static void Post(std::function<void()> work);
    // True on a pool worker thread.
    static bool IsPoolThread();
    static size_t ThreadCount();
    static size_t CoreThreadCount();

    // Marks the current thread as blocked for its lifetime (no effect off the pool).
    class BlockingScope {
    public:
        BlockingScope();
        ~BlockingScope();
        BlockingScope(const BlockingScope&) = delete;
        BlockingScope& operator=(const BlockingScope&) = delete;

    private:
        bool _active;
    };
};

}  // namespace Halyard::Core
