#pragma once
#include <Kestrel/VR/Quaternion.h>
#include <Kestrel/VR/Vector3.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Kestrel::VR {

// Head pose carried in front of a frame (older frame header).
struct RenderPose {
    std::uint8_t Flag = 0;
    std::uint8_t Reserved1[3] = {};
    Quaternion Orientation;
    Vector3 Position;
};

static_assert(sizeof(RenderPose) == 32);
static_assert(std::is_trivially_copyable_v<RenderPose>);
static_assert(std::is_standard_layout_v<RenderPose>);
static_assert(offsetof(RenderPose, Flag) == 0);
static_assert(offsetof(RenderPose, Orientation) == 4);
static_assert(offsetof(RenderPose, Position) == 20);

}  // namespace Kestrel::VR
