/*
 * Describes one gamepad as a 12-byte record that can be copied as raw memory. The assertions below
 * stop the build when a change shifts a checked offset or the total size.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Halyard::Kestrel::Slim {

// Part of the headset's per-frame record; the streamer reads none of it.
struct RawGamepadState {
    std::int16_t Buttons = 0;
    // The two one-byte triggers fill bytes 2 and 3, so LeftX lands on offset 4 without padding.
    std::uint8_t LeftTrigger = 0;
    std::uint8_t RightTrigger = 0;
    std::int16_t LeftX = 0;
    std::int16_t LeftY = 0;
    std::int16_t RightX = 0;
    std::int16_t RightY = 0;

    std::string ToString() const;
};

static_assert(sizeof(RawGamepadState) == 12);
static_assert(std::is_trivially_copyable_v<RawGamepadState>);
static_assert(offsetof(RawGamepadState, LeftTrigger) == 2);
static_assert(offsetof(RawGamepadState, RightTrigger) == 3);
static_assert(offsetof(RawGamepadState, LeftX) == 4);
static_assert(offsetof(RawGamepadState, RightY) == 10);

}  // namespace Halyard::Kestrel::Slim
