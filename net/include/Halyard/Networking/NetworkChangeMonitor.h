#pragma once
#include <Halyard/Core/Event.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

namespace Halyard::Networking {

// Follows the kernel's routing messages (netlink) and raises Changed when an IPv4 address is
// added or removed on any interface: what a change of reachability means to the streamer.
class NetworkChangeMonitor {
public:
    NetworkChangeMonitor();
    ~NetworkChangeMonitor();
    NetworkChangeMonitor(const NetworkChangeMonitor&) = delete;
    NetworkChangeMonitor& operator=(const NetworkChangeMonitor&) = delete;

    // Raised on the monitor's thread, once per batch of messages that holds an IPv4 address change.
    Core::Event<> Changed;

    // Opens the netlink socket and starts the thread; false when netlink is not available.
    bool Start();
    // Ends the thread; idempotent. May be called from a Changed handler (the monitor must then
    // outlive the handler).
    void Stop();

    // True when the netlink batch holds an IPv4 address added or removed.
    static bool HasIPv4AddressChange(const void* data, size_t length);

private:
    void Run();

    int _socket = -1;
    int _wake = -1;
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _closeOnExit{false};
    std::thread _thread;
};

}  // namespace Halyard::Networking
