#pragma once
#include <Halyard/Networking/IPAddress.h>

#include <string>

struct sockaddr;
struct sockaddr_storage;

namespace Halyard::Networking {

// An address and a TCP or UDP port.
struct IPEndPoint {
    IPAddress Address;
    int Port = 0;

    IPEndPoint() = default;
    IPEndPoint(IPAddress address, int port) : Address(address), Port(port) {}

    // Fills storage and returns the length of the filled address. ArgumentOutOfRangeException when
    // the port is outside 0..65535.
    unsigned ToSockAddr(sockaddr_storage& storage) const;
    // ArgumentException for a family other than IPv4 or IPv6.
    static IPEndPoint FromSockAddr(const sockaddr* address);
    std::string ToString() const;

    friend bool operator==(const IPEndPoint& a, const IPEndPoint& b) {
        return a.Port == b.Port && a.Address == b.Address;
    }
};

}  // namespace Halyard::Networking
