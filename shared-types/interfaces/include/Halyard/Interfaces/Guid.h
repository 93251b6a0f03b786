#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace Halyard::Interfaces {

// A 128-bit identifier. Bytes are kept in the shared records' memory layout: the first three
// fields little-endian, the last eight bytes in order.
struct Guid {
    std::array<std::uint8_t, 16> Bytes{};

    constexpr Guid() = default;
    constexpr explicit Guid(const std::array<std::uint8_t, 16>& bytes) : Bytes(bytes) {}
    Guid(std::uint32_t a, std::uint16_t b, std::uint16_t c, const std::array<std::uint8_t, 8>& d);

    // A random (version 4) identifier from the system's strong random generator.
    static Guid NewGuid();
    // Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"; throws ArgumentException otherwise.
    static Guid Parse(const std::string& text);

    // The 16 bytes in memory layout.
    const std::array<std::uint8_t, 16>& ToByteArray() const { return Bytes; }
    // Canonical lower-case text.
    std::string ToString() const;
    bool IsEmpty() const;

    friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

}  // namespace Halyard::Interfaces
