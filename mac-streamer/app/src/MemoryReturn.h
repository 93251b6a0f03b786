#pragma once
#include <mutex>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Event.h>

namespace Halyard::Mac::Streamer {

// Every session starts threads (capture, the encoder's workers, the channel writers) that take
// their large buffers from malloc arenas of their own, and glibc keeps what is freed in an arena
// for that arena's next use. Without a bound each session leaves its peak behind in a fresh arena.
// So the process uses a few arenas only, and when a session has ended the free memory of all of
// them goes back to the system.
class MemoryReturn {
public:
    // Before any thread starts.
    static void LimitArenas();
    // Gives free heap memory back to the system now.
    static void GiveBack();

    // Follows the connection flag: some time after a session ends (its threads are joined on the
    // pool), the memory is given back.
    MemoryReturn();
    ~MemoryReturn();

private:
    void OnConnectedChanged();

    std::mutex _mutex;
    Core::DisposablePtr _pending;
    Core::Subscription _subscription;
};

}  // namespace Halyard::Mac::Streamer
