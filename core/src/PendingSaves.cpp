#include <Halyard/Core/PendingSaves.h>

#include <mutex>
#include <vector>

namespace Halyard::Core {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<PendingSaves::Flush> flushes;
};

Registry& R() {
    static Registry* registry = new Registry();  // used on the way out, after statics may be gone
    return *registry;
}

}  // namespace

void PendingSaves::Register(Flush flush) {
    std::lock_guard lock(R().mutex);
    R().flushes.push_back(std::move(flush));
}

int PendingSaves::FlushAll(bool wait) {
    std::vector<Flush> flushes;
    {
        std::unique_lock lock(R().mutex, std::defer_lock);
        if (wait) lock.lock();
        else if (!lock.try_lock()) return 0;
        flushes = R().flushes;
    }
    int written = 0;
    for (auto& flush : flushes) {
        try {
            if (flush(wait)) ++written;
        } catch (...) {
            // One class that cannot be written must not keep the others from being saved.
        }
    }
    return written;
}

}  // namespace Halyard::Core
