/*
 * Converts IP addresses and endpoints between text, raw bytes and the socket API's structures.
 * Addresses keep their bytes in network order with a flag for the family, so they can be copied to
 * and from the system structures unchanged, while ports are held in host order and swapped at that
 * boundary.
 */
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/IPEndPoint.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace Halyard::Networking {

IPAddress IPAddress::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    return FromV4Bytes(std::span<const uint8_t, 4>(bytes, 4));
}

IPAddress IPAddress::FromV4Bytes(std::span<const uint8_t, 4> bytes) {
    IPAddress address;
    std::copy(bytes.begin(), bytes.end(), address._bytes.begin());
    return address;
}

IPAddress IPAddress::FromV6Bytes(std::span<const uint8_t, 16> bytes) {
    IPAddress address;
    std::copy(bytes.begin(), bytes.end(), address._bytes.begin());
    address._v6 = true;
    return address;
}

// IPv4 is tried first, then IPv6, and inet_pton returns 1 just for a complete match. Host names
// therefore yield nullopt, which Resolve in NetClient.cpp takes as its cue for a DNS lookup.
std::optional<IPAddress> IPAddress::TryParse(const std::string& text) {
    uint8_t buffer[16];
    if (inet_pton(AF_INET, text.c_str(), buffer) == 1) return FromV4Bytes(std::span<const uint8_t, 4>(buffer, 4));
    if (inet_pton(AF_INET6, text.c_str(), buffer) == 1) return FromV6Bytes(std::span<const uint8_t, 16>(buffer, 16));
    return std::nullopt;
}

IPAddress IPAddress::Parse(const std::string& text) {
    auto address = TryParse(text);
    if (!address) throw Core::ArgumentException("Not an IP address: " + text);
    return *address;
}

bool IPAddress::IsAny() const {
    auto bytes = Bytes();
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

uint32_t IPAddress::ToV4HostOrder() const {
    if (_v6) return 0;
    return (uint32_t(_bytes[0]) << 24) | (uint32_t(_bytes[1]) << 16) | (uint32_t(_bytes[2]) << 8) | _bytes[3];
}

std::string IPAddress::ToString() const {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(_v6 ? AF_INET6 : AF_INET, _bytes.data(), text, sizeof text);
    return text;
}

unsigned IPEndPoint::ToSockAddr(sockaddr_storage& storage) const {
    // Checked before the narrowing casts below, which would turn port 65536 into 0.
    if (Port < 0 || Port > 65535) throw Core::ArgumentOutOfRangeException("port");
    std::memset(&storage, 0, sizeof storage);
    if (Address.IsV6()) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(Port));
        std::memcpy(&in6->sin6_addr, Address.Bytes().data(), 16);
        return sizeof(sockaddr_in6);
    }
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(Port));
    std::memcpy(&in->sin_addr, Address.Bytes().data(), 4);
    return sizeof(sockaddr_in);
}

// The caller must pass a buffer as long as the structure its family implies. Copying into a local
// structure avoids reading through a pointer whose alignment or type may not fit.
IPEndPoint IPEndPoint::FromSockAddr(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        sockaddr_in in;
        std::memcpy(&in, address, sizeof in);
        uint8_t bytes[4];
        std::memcpy(bytes, &in.sin_addr, 4);
        return {IPAddress::FromV4Bytes(std::span<const uint8_t, 4>(bytes, 4)), ntohs(in.sin_port)};
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, address, sizeof in6);
        uint8_t bytes[16];
        std::memcpy(bytes, &in6.sin6_addr, 16);
        return {IPAddress::FromV6Bytes(std::span<const uint8_t, 16>(bytes, 16)), ntohs(in6.sin6_port)};
    }
    throw Core::ArgumentException("Not an IP socket address.");
}

std::string IPEndPoint::ToString() const {
    // Brackets keep the port apart from the address's own colons, as in [::1]:80.
    if (Address.IsV6()) return "[" + Address.ToString() + "]:" + std::to_string(Port);
    return Address.ToString() + ":" + std::to_string(Port);
}

}  // namespace Halyard::Networking
