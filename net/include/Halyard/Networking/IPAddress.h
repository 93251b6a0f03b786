#pragma once
// An IPv4 or IPv6 address held as bytes in network order.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace Halyard::Networking {

class IPAddress {
public:
    IPAddress() = default;  // 0.0.0.0
    static IPAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
    // Four bytes in network order.
    static IPAddress FromV4Bytes(std::span<const uint8_t, 4> bytes);
    static IPAddress FromV6Bytes(std::span<const uint8_t, 16> bytes);
    // Dotted quad or IPv6 text; none when it is neither.
    static std::optional<IPAddress> TryParse(const std::string& text);
    static IPAddress Parse(const std::string& text);  // ArgumentException on bad text

    static IPAddress Any() { return {}; }
    static IPAddress Loopback() { return V4(127, 0, 0, 1); }

    bool IsV6() const { return _v6; }
    // True for 0.0.0.0 and ::.
    bool IsAny() const;
    // The 4 (IPv4) or 16 (IPv6) address bytes in network order.
    std::span<const uint8_t> Bytes() const { return {_bytes.data(), _v6 ? 16u : 4u}; }
    // IPv4 as a host-order number (IPv6: 0).
    uint32_t ToV4HostOrder() const;
    std::string ToString() const;

    friend bool operator==(const IPAddress& a, const IPAddress& b) { return a._v6 == b._v6 && a._bytes == b._bytes; }

private:
    std::array<uint8_t, 16> _bytes{};
    bool _v6 = false;
};

}  // namespace Halyard::Networking
