/*
 * Lays out one touch pointer in 10 bytes and compares two of them field by field. A plain memory
 * comparison would not do, because one reserved byte is left out of equality.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Halyard::Kestrel::Slim {

// One touch pointer of the headset; positions are in headset units.
struct RawPointerState {
    std::uint8_t IsActive = 0;
    std::uint8_t Unused1 = 0;
    std::uint8_t LeftButton = 0;
    std::uint8_t RightButton = 0;
    std::uint8_t MiddleButton = 0;
    // Keeps X on an even offset, 6; its value may differ between two pointers that compare equal.
    std::uint8_t Reserved5 = 0;
    std::int16_t X = 0;
    std::int16_t Y = 0;

    // Byte 5 is not part of the pointer's state.
    bool Equals(const RawPointerState& o) const {
        // Unused1 does take part, so two pointers that differ only in byte 1 are unequal.
        return IsActive == o.IsActive && Unused1 == o.Unused1 && LeftButton == o.LeftButton &&
               RightButton == o.RightButton && MiddleButton == o.MiddleButton && X == o.X && Y == o.Y;
    }
    friend bool operator==(const RawPointerState& a, const RawPointerState& b) { return a.Equals(b); }

    std::string ToString() const;
};

// Five flag bytes, one reserved byte and two 16-bit coordinates make 10 bytes with no hidden
// padding.
static_assert(sizeof(RawPointerState) == 10);
static_assert(std::is_trivially_copyable_v<RawPointerState>);
static_assert(std::is_standard_layout_v<RawPointerState>);
static_assert(offsetof(RawPointerState, IsActive) == 0);
static_assert(offsetof(RawPointerState, LeftButton) == 2);
static_assert(offsetof(RawPointerState, RightButton) == 3);
static_assert(offsetof(RawPointerState, MiddleButton) == 4);
static_assert(offsetof(RawPointerState, X) == 6);
static_assert(offsetof(RawPointerState, Y) == 8);

}  // namespace Halyard::Kestrel::Slim
