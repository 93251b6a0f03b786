#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Halyard::Core {

// A gate that stays open once set until it is reset. Waiting on a pool thread tells the pool.
class ManualResetEvent {
public:
    explicit ManualResetEvent(bool initiallySet = false) : _set(initiallySet) {}
    void Set();
    void Reset();
    bool IsSet() const;
    void Wait();
    // True when set within the time.
    bool Wait(std::chrono::milliseconds timeout);

private:
    mutable std::mutex _mutex;
    std::condition_variable _cv;
    bool _set;
};

}  // namespace Halyard::Core
