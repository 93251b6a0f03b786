#pragma once
#include <memory>
#include <string>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/IScheduler.h>
#include <Halyard/Networking/INetworkInfoHelper.h>

namespace Halyard::Platform::App {
class ReachabilityWatcher;
}

namespace Halyard::Mac::Streamer::Helpers {

// The adapters are the IPv4 addresses of the primary interface (the one of the default route).
class NetworkInfoHelper : public Networking::INetworkInfoHelper, public Core::IDisposable {
public:
    // A link at least this fast (Mbit/s) counts as gigabit.
    static constexpr long GigabitSpeed = 1000;

    // Changes are raised on the scheduler (the main loop); null: AppServices::MainThreadScheduler.
    // The interfaces' kind and speed are read from sysClassNet (another folder in tests).
    explicit NetworkInfoHelper(Core::SchedulerPtr mainLoop = nullptr, std::string sysClassNet = "/sys/class/net");
    ~NetworkInfoHelper() override;

    std::vector<Interfaces::NetworkAdapter> GetNetworkAdapters() override;
    Core::Event<>& ReachabilityChanged() override { return _reachabilityChanged; }
    void Dispose() override { Dispose(true); }

protected:
    virtual void Dispose(bool disposing);

private:
    struct Alive;
    Core::SchedulerPtr _mainLoop;
    std::string _sysClassNet;
    Core::Event<> _reachabilityChanged;
    std::shared_ptr<Alive> _alive;
    std::unique_ptr<Platform::App::ReachabilityWatcher> _watcher;
};

}  // namespace Halyard::Mac::Streamer::Helpers
