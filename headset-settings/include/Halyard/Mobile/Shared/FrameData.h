#pragma once
#include <Halyard/Kestrel/Slim/RawKeyboardState.h>
#include <Halyard/Kestrel/Slim/RawMouseState.h>
#include <Halyard/Kestrel/Slim/RawPointerState.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Halyard::Mobile::Shared {

// The headset's per-frame input record, read from the data channel as its 296-byte image.
// Bytes the streamer does not read are kept opaque so the record keeps its size.
struct FrameData {
    std::uint8_t Header[4] = {};
    Kestrel::Slim::RawPointerState PrimaryPointer;
    Kestrel::Slim::RawPointerState SecondaryPointer;
    Kestrel::Slim::RawKeyboardState Keyboard;
    Kestrel::Slim::RawMouseState Mouse;
    std::uint8_t HeadsetData[232] = {};  // controller, gamepad and pose states of the headset
    float Latency = 0.0f;                // seconds

    static constexpr std::size_t Size = 296;
};

static_assert(sizeof(FrameData) == FrameData::Size);
static_assert(std::is_trivially_copyable_v<FrameData>);
static_assert(std::is_standard_layout_v<FrameData>);
static_assert(offsetof(FrameData, PrimaryPointer) == 4);
static_assert(offsetof(FrameData, SecondaryPointer) == 14);
static_assert(offsetof(FrameData, Keyboard) == 24);
static_assert(offsetof(FrameData, Mouse) == 40);
static_assert(offsetof(FrameData, HeadsetData) == 60);
static_assert(offsetof(FrameData, Latency) == 292);

}  // namespace Halyard::Mobile::Shared
