/*
 * Supplies network adapters from a list that tests can replace, together with an event that they
 * fire themselves.
 */
#pragma once
#include <mutex>
#include <vector>

#include <Halyard/Core/Event.h>
#include <Halyard/Interfaces/NetworkAdapter.h>
#include <Halyard/Networking/INetworkInfoHelper.h>

namespace Halyard::Testing::Fakes {

// Reports loopback as the one private adapter; tests raise reachability changes by hand.
class FakeNetworkInfoHelper : public Networking::INetworkInfoHelper {
public:
    FakeNetworkInfoHelper();
    std::vector<Interfaces::NetworkAdapter> GetNetworkAdapters() override;
    Core::Event<>& ReachabilityChanged() override { return _reachability; }

    void SetAdapters(std::vector<Interfaces::NetworkAdapter> adapters);
    // Raises the event without touching the list, so call SetAdapters first if subscribers are to
    // read new adapters.
    void RaiseReachabilityChanged() { _reachability.Raise(); }

private:
    std::mutex _mutex;
    std::vector<Interfaces::NetworkAdapter> _adapters;
    Core::Event<> _reachability;
};

}  // namespace Halyard::Testing::Fakes
