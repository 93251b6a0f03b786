/*
 * Gives an integer rectangle value equality, a matching hash and a shared all-zero constant, so it
 * can serve as a key in unordered containers.
 */
#pragma once
#include <Halyard/Kestrel/Slim/Hashing.h>
#include <cstdint>
#include <functional>
#include <string>

namespace Halyard::Kestrel::Slim {

struct Rectangle {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;

    constexpr Rectangle() = default;
    constexpr Rectangle(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
        : X(x), Y(y), Width(width), Height(height) {}

    // Only declared here, because the type is still incomplete inside its own body; the definition
    // follows the struct.
    static const Rectangle Empty;

    friend constexpr bool operator==(const Rectangle&, const Rectangle&) = default;
    constexpr std::int32_t GetHashCode() const {
        // Order matters: 1, 2, 3, 4 goes through 399 and 158400 to 62884804.
        return Hashing::Mix397(Hashing::Mix397(Hashing::Mix397(X, Y), Width), Height);
    }
    // Diagnostic text in the current locale.
    std::string ToString() const;
};

inline constexpr Rectangle Rectangle::Empty{0, 0, 0, 0};

}  // namespace Halyard::Kestrel::Slim

template <>
struct std::hash<Halyard::Kestrel::Slim::Rectangle> {
    std::size_t operator()(const Halyard::Kestrel::Slim::Rectangle& r) const noexcept {
        // Going through unsigned keeps a negative hash from being sign-extended into a wider
        // size_t.
        return static_cast<std::uint32_t>(r.GetHashCode());
    }
};
