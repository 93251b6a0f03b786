#pragma once
// Settings saves still waiting for their countdown, written at once on the program's way out: a
// change made just before quitting would otherwise die with the process.
#include <functional>

namespace Halyard::Core {

class PendingSaves {
public:
    PendingSaves() = delete;

    // A class's writer, registered the first time the class schedules a save. Called with wait
    // false it must not block on a lock another thread holds; it returns whether it wrote.
    using Flush = std::function<bool(bool wait)>;
    static void Register(Flush flush);

    // Writes every waiting save now and returns how many were written. wait false (the fatal
    // path, where the failed thread may hold a lock for good) skips a class whose save is under
    // way elsewhere instead of waiting for it.
    static int FlushAll(bool wait = true);
};

}  // namespace Halyard::Core
