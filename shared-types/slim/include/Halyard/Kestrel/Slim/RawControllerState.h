/*
 * Fixes the 16-byte memory layout of one controller record. The assertions at the end stop the
 * build if a checked field moves or the type can no longer be copied as raw bytes.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Halyard::Kestrel::Slim {

// Part of the headset's per-frame record; the streamer reads none of it.
struct RawControllerState {
    std::int16_t Buttons = 0;
    std::int16_t Buttons2 = 0;
    std::uint8_t Analog1 = 0;
    std::uint8_t Analog2 = 0;
    // Fills bytes 6 and 7 so that Axis1 starts at offset 8.
    std::uint8_t Reserved6[2] = {};
    std::int16_t Axis1 = 0;
    std::int16_t Axis2 = 0;
    std::int16_t Axis3 = 0;
    std::int16_t Axis4 = 0;

    std::string ToString() const;
};

static_assert(sizeof(RawControllerState) == 16);
static_assert(std::is_trivially_copyable_v<RawControllerState>);
static_assert(offsetof(RawControllerState, Analog1) == 4);
static_assert(offsetof(RawControllerState, Analog2) == 5);
static_assert(offsetof(RawControllerState, Axis1) == 8);
static_assert(offsetof(RawControllerState, Axis4) == 14);

}  // namespace Halyard::Kestrel::Slim
