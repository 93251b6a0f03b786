#pragma once
#include <Halyard/Core/Event.h>
#include <Halyard/Interfaces/NetworkAdapter.h>

#include <vector>

namespace Halyard::Networking {

// Lists the computer's private addresses and tells when reachability changed.
class INetworkInfoHelper {
public:
    virtual ~INetworkInfoHelper() = default;
    // Reads the interface list on every call.
    virtual std::vector<Interfaces::NetworkAdapter> GetNetworkAdapters() = 0;
    // Subscribing and unsubscribing are thread-safe.
    virtual Core::Event<>& ReachabilityChanged() = 0;
};

}  // namespace Halyard::Networking
