/*
 * Reports the IPv4 addresses of the primary network interface and raises an event when
 * reachability changes. The watcher's callback holds only a weak reference to a shared Alive
 * block, whose Owner leads back to the helper. Dispose clears Owner, so a change still queued on
 * the scheduler then does nothing.
 */
#include <Halyard/Mac/Streamer/Helpers/NetworkInfoHelper.h>

#include <atomic>
#include <mutex>

#include <Halyard/Platform/App/NetworkInterfaces.h>
#include <Halyard/Streamer/Common/AppServices.h>

namespace Halyard::Mac::Streamer::Helpers {

using Platform::App::NetworkInterfaces;

// Lets a change queued on the main loop find out that the helper is gone.
struct NetworkInfoHelper::Alive {
    // Held during the whole Raise, so a Dispose on another thread waits for a running notification
    // to end.
    std::mutex Mutex;
    NetworkInfoHelper* Owner;
};

NetworkInfoHelper::NetworkInfoHelper(Core::SchedulerPtr mainLoop, std::string sysClassNet)
    : _mainLoop(mainLoop ? std::move(mainLoop) : ::Halyard::Streamer::Common::AppServices::MainThreadScheduler),
      _sysClassNet(std::move(sysClassNet)),
      _alive(std::make_shared<Alive>()) {
    _alive->Owner = this;
    std::weak_ptr<Alive> weak = _alive;
    // Copied to a local so that the callback captures no pointer to the helper.
    auto scheduler = _mainLoop;
    _watcher = std::make_unique<Platform::App::ReachabilityWatcher>([weak, scheduler] {
        auto raise = [weak] {
            auto alive = weak.lock();
            if (!alive) return;
            std::lock_guard lock(alive->Mutex);
            if (alive->Owner) alive->Owner->_reachabilityChanged.Raise();
        };
        if (scheduler) scheduler->Schedule(raise);
        else raise();
    });
}

NetworkInfoHelper::~NetworkInfoHelper() { Dispose(true); }

void NetworkInfoHelper::Dispose(bool disposing) {
    if (!disposing) return;
    {
        std::lock_guard lock(_alive->Mutex);
        _alive->Owner = nullptr;
    }
    _watcher.reset();
}

// Gives one entry per address: two IPv4 addresses on the primary interface make two adapters with
// the same flags. No primary interface gives an empty list.
std::vector<Interfaces::NetworkAdapter> NetworkInfoHelper::GetNetworkAdapters() {
    std::vector<Interfaces::NetworkAdapter> adapters;
    auto primary = NetworkInterfaces::PrimaryInterfaceName();
    if (primary.empty()) return adapters;
    auto info = NetworkInterfaces::Interface(primary, _sysClassNet);
    if (!info) return adapters;
    // An unknown speed counts as not gigabit.
    bool gigabit = info->SpeedMbps && *info->SpeedMbps >= GigabitSpeed;
    for (auto& address : NetworkInterfaces::IPv4Addresses(primary))
        adapters.emplace_back(address, info->IsWireless, gigabit);
    return adapters;
}

}  // namespace Halyard::Mac::Streamer::Helpers
