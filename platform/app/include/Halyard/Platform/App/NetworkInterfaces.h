#pragma once
// Network interfaces and reachability as Linux gives them: the primary interface is the one that
// carries the IPv4 default route (/proc/net/route of this process's network namespace), its
// addresses come from getifaddrs, its kind and speed from /sys/class/net, and changes of links,
// addresses and routes arrive as rtnetlink messages.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Halyard::Platform::App {

struct InterfaceInfo {
    std::string Name;
    bool IsWireless = false;
    // Link speed in Mbit/s; nullopt when the driver does not report one.
    std::optional<long> SpeedMbps;
};

class NetworkInterfaces {
public:
    // Name of the interface of the IPv4 default route; empty when there is none.
    static std::string PrimaryInterfaceName(const std::string& routeTable = "/proc/net/route");
    static std::optional<InterfaceInfo> Interface(const std::string& name,
                                                  const std::string& sysClassNet = "/sys/class/net");
    // The IPv4 addresses of one interface, in the order the kernel lists them.
    static std::vector<std::string> IPv4Addresses(const std::string& name);
};

// Watches rtnetlink for link, address and route changes; the callback runs on the watcher thread.
class ReachabilityWatcher {
public:
    explicit ReachabilityWatcher(std::function<void()> changed);
    ~ReachabilityWatcher();
    ReachabilityWatcher(const ReachabilityWatcher&) = delete;
    ReachabilityWatcher& operator=(const ReachabilityWatcher&) = delete;
    bool IsWatching() const;

private:
    struct State;
    static void Loop(std::shared_ptr<State> state);
    // Shared with the thread, so a watcher dropped from its own callback leaves nothing dangling.
    std::shared_ptr<State> _state;
    std::thread _thread;
};

}  // namespace Halyard::Platform::App
