#include <Halyard/Platform/AV/DispatchQueue.h>

#include <exception>
#include <future>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/Threading.h>
#include <Halyard/Core/UnhandledError.h>

namespace Halyard::Platform::AV {

DispatchQueue::DispatchQueue(std::string label) : _label(std::move(label)) {
    _thread = std::thread([this] { Run(); });
}

DispatchQueue::~DispatchQueue() { Dispose(); }

void DispatchQueue::Async(std::function<void()> work) {
    {
        std::lock_guard lock(_mutex);
        // After Dispose the work is dropped silently, whereas Sync throws, because its caller
        // waits for a result.
        if (_stopping) return;
        _items.push_back(std::move(work));
    }
    _cv.notify_one();
}

void DispatchQueue::Sync(const std::function<void()>& work) {
    // Queueing from the queue's own thread would wait for an item that this very thread has to
    // run, so the work runs inline, ahead of anything already queued.
    if (IsCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    auto future = done.get_future();
    {
        std::lock_guard lock(_mutex);
        if (_stopping) throw Halyard::Core::ObjectDisposedException("DispatchQueue " + _label);
        // Capturing by reference works because this frame stays blocked in future.get() while the
        // item runs. An exception from work travels through the promise and is rethrown in the
        // caller, so Run does not log it.
        _items.push_back([&work, &done] {
            try {
                work();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
    }
    _cv.notify_one();
    Halyard::Core::ThreadPool::BlockingScope blocking;
    future.get();
}

bool DispatchQueue::IsCurrent() const { return std::this_thread::get_id() == _thread.get_id(); }

void DispatchQueue::Dispose() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(_mutex);
        // A repeated call returns here once the thread has been joined or handed over.
        if (_stopping && !_thread.joinable()) return;
        _stopping = true;
        // Items not yet started are taken out under the lock but destroyed after it, since
        // destructors of captured objects could call back into this queue and lock _mutex again.
        dropped.swap(_items);
    }
    _cv.notify_all();
    dropped.clear();
    if (!_thread.joinable()) return;
    if (IsCurrent()) {
        // Never join ourselves: the pool finishes the join once this item returns.
        auto thread = std::make_shared<std::thread>(std::move(_thread));
        Halyard::Core::ThreadPool::Post([thread] { thread->join(); });
    } else {
        _thread.join();
    }
}

void DispatchQueue::Run() {
    Halyard::Core::SetCurrentThreadName(_label);
    for (;;) {
        std::function<void()> item;
        {
            std::unique_lock lock(_mutex);
            _cv.wait(lock, [this] { return _stopping || !_items.empty(); });
            if (_stopping) return;
            item = std::move(_items.front());
            _items.pop_front();
        }
        try {
            item();
        } catch (...) {
            // An asynchronous item has nobody to report to (a synchronous one hands its failure to
            // its caller), and the queue's thread must go on.
            Halyard::Core::ReportUnhandledError(std::current_exception(), "a dispatch queue's work item");
        }
    }
}

namespace {
struct MainState {
    std::mutex mutex;
    MainQueue::Executor post;
    std::function<bool()> isMain;
    std::shared_ptr<DispatchQueue> fallback;
};
MainState& Main() {
    static MainState state;
    return state;
}
// Call with s.mutex held; otherwise two threads could each create a fallback queue.
std::shared_ptr<DispatchQueue> Fallback(MainState& s) {
    if (!s.fallback) s.fallback = std::make_shared<DispatchQueue>("main-queue");
    return s.fallback;
}
}  // namespace

void MainQueue::Bind(Executor post, std::function<bool()> isMainThread) {
    auto& s = Main();
    std::lock_guard lock(s.mutex);
    s.post = std::move(post);
    s.isMain = std::move(isMainThread);
}

void MainQueue::Unbind() {
    auto& s = Main();
    std::lock_guard lock(s.mutex);
    s.post = nullptr;
    s.isMain = nullptr;
}

void MainQueue::Async(std::function<void()> work) {
    auto& s = Main();
    std::unique_lock lock(s.mutex);
    if (s.post) {
        auto post = s.post;
        // The executor may run work inline, and that work may call MainQueue again, so the
        // non-recursive mutex must be free first.
        lock.unlock();
        post(std::move(work));
        return;
    }
    auto queue = Fallback(s);
    lock.unlock();
    queue->Async(std::move(work));
}

void MainQueue::Sync(const std::function<void()>& work) {
    auto& s = Main();
    std::unique_lock lock(s.mutex);
    if (s.post) {
        auto post = s.post;
        auto isMain = s.isMain;
        lock.unlock();
        if (isMain && isMain()) {
            work();
            return;
        }
        std::promise<void> done;
        auto future = done.get_future();
        post([&work, &done] {
            try {
                work();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
        Halyard::Core::ThreadPool::BlockingScope blocking;
        future.get();
        return;
    }
    auto queue = Fallback(s);
    lock.unlock();
    queue->Sync(work);
}

bool MainQueue::IsCurrent() {
    auto& s = Main();
    std::unique_lock lock(s.mutex);
    // Without a bound thread test, the fallback's thread counts as main, if that queue exists yet.
    if (s.isMain) {
        auto isMain = s.isMain;
        lock.unlock();
        return isMain();
    }
    return s.fallback && s.fallback->IsCurrent();
}

}  // namespace Halyard::Platform::AV
