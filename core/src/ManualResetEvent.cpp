/*
 * Lets threads wait for a flag that stays set until Reset, so one Set releases the current waiters
 * and lets later ones straight through.
 */
#include <Halyard/Core/ManualResetEvent.h>
#include <Halyard/Core/ThreadPool.h>

namespace Halyard::Core {

void ManualResetEvent::Set() {
    {
        std::lock_guard lock(_mutex);
        _set = true;
    }
    _cv.notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard lock(_mutex);
    _set = false;
}

bool ManualResetEvent::IsSet() const {
    std::lock_guard lock(_mutex);
    return _set;
}

void ManualResetEvent::Wait() {
    std::unique_lock lock(_mutex);
    if (_set) return;
    // Entered only when the thread is about to block.
    ThreadPool::BlockingScope blocking;
    _cv.wait(lock, [this] { return _set; });
}

bool ManualResetEvent::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    if (_set) return true;
    ThreadPool::BlockingScope blocking;
    // False means the time ran out with the flag still unset.
    return _cv.wait_for(lock, timeout, [this] { return _set; });
}

}  // namespace Halyard::Core
