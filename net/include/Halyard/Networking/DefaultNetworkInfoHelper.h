#pragma once
#include <Halyard/Networking/INetworkInfoHelper.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Halyard::Networking {

// One interface as the operating system reports it.
struct NetworkInterfaceSnapshot {
    std::string Name;
    bool IsLoopback = false;
    bool IsUp = false;  // administratively up and running
    bool IsWireless = false;
    int64_t SpeedBitsPerSecond = -1;  // -1 when unknown
    // IPv4 addresses in host order; IPv6 addresses are only counted, never listed.
    std::vector<uint32_t> IPv4Addresses;
    int IPv6AddressCount = 0;
};

// The platform-neutral listing over getifaddrs and /sys/class/net. Never raises
// ReachabilityChanged.
class DefaultNetworkInfoHelper final : public INetworkInfoHelper {
public:
    static const std::shared_ptr<DefaultNetworkInfoHelper>& Default();

    std::vector<Interfaces::NetworkAdapter> GetNetworkAdapters() override;
    Core::Event<>& ReachabilityChanged() override { return _reachabilityChanged; }

    // The interfaces of this computer, in the system's order.
    static std::vector<NetworkInterfaceSnapshot> ReadInterfaces();
    // Up, non-loopback interfaces; their IPv4 addresses except link-local 169.254.0.0/16; wireless
    // from the interface, gigabit when the speed exceeds 999999999 bit/s.
    static std::vector<Interfaces::NetworkAdapter> SelectAdapters(
        const std::vector<NetworkInterfaceSnapshot>& interfaces);

private:
    Core::Event<> _reachabilityChanged;
};

struct NetworkInterfaceHelper {
    // The adapters of info, or of DefaultNetworkInfoHelper::Default() when none is given.
    static std::vector<Interfaces::NetworkAdapter> GetPrivateAdapters(
        const std::shared_ptr<INetworkInfoHelper>& info = nullptr);
    // Raised when an IPv4 address is added or removed anywhere on the computer (netlink),
    // on the monitor's thread. The process-wide monitor starts with the first call.
    static Core::Event<>& NetworkAddressChanged();
};

}  // namespace Halyard::Networking
