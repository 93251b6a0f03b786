/*
 * Gives a width and height pair value equality and a hash built from the same two fields, so it
 * can key unordered containers.
 */
#pragma once
#include <Halyard/Kestrel/Slim/Hashing.h>
#include <cstdint>
#include <functional>
#include <string>

namespace Halyard::Kestrel::Slim {

struct Size2 {
    std::int32_t Width = 0;
    std::int32_t Height = 0;

    constexpr Size2() = default;
    constexpr Size2(std::int32_t width, std::int32_t height) : Width(width), Height(height) {}

    friend constexpr bool operator==(const Size2&, const Size2&) = default;
    // Swapping the sides normally changes the hash: 3 by 4 gives 1191 ^ 4, which is 1187.
    constexpr std::int32_t GetHashCode() const { return Hashing::Mix397(Width, Height); }
    std::string ToString() const;
};

}  // namespace Halyard::Kestrel::Slim

template <>
struct std::hash<Halyard::Kestrel::Slim::Size2> {
    std::size_t operator()(const Halyard::Kestrel::Slim::Size2& s) const noexcept {
        // The unsigned step avoids sign extension of negative hashes.
        return static_cast<std::uint32_t>(s.GetHashCode());
    }
};
