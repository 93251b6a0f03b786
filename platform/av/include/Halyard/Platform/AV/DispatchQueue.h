#pragma once
// Serial dispatch queues: each queue runs its work items one at a time, in order, on a thread of
// its own named after the queue's label.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <Halyard/Core/Disposable.h>

namespace Halyard::Platform::AV {

class DispatchQueue final : public Halyard::Core::IDisposable {
public:
    explicit DispatchQueue(std::string label);
    ~DispatchQueue() override;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& Label() const { return _label; }
    // Queues the work; dropped once the queue is disposed.
    void Async(std::function<void()> work);
    // Runs the work on the queue and waits for it; runs inline when called on the queue itself.
    // A failure of the work is rethrown to the caller.
    void Sync(const std::function<void()>& work);
    bool IsCurrent() const;
    // Lets the running item finish, drops the pending ones and joins the thread (from a pool thread
    // when called on the queue itself).
    void Dispose() override;

private:
    void Run();

    std::string _label;
    mutable std::mutex _mutex;
    std::condition_variable _cv;
    std::deque<std::function<void()>> _items;
    bool _stopping = false;
    std::thread _thread;
};

// The main queue. The application binds it to its main (UI) thread; until then a plain thread
// stands in, which is what tests use.
class MainQueue {
public:
    using Executor = std::function<void(std::function<void()>)>;
    // post: runs a function later on the main thread; isMainThread: true on that thread.
    static void Bind(Executor post, std::function<bool()> isMainThread);
    static void Unbind();
    static void Async(std::function<void()> work);
    static void Sync(const std::function<void()>& work);
    static bool IsCurrent();
};

}  // namespace Halyard::Platform::AV
