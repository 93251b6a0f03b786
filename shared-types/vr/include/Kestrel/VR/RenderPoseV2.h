/*
 * Defines a 92-byte record with an orientation and a position for each eye, and reduces it to
 * RenderPose on request. The assertions fix its size and member offsets, because raw bytes are
 * copied straight into and out of it; adding, widening or moving a member stops the build.
 */
#pragma once
#include <Kestrel/VR/RenderPose.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Kestrel::VR {

// Per-eye head pose of the newer frame header.
struct RenderPoseV2 {
    std::uint8_t Flag = 0;
    std::uint8_t Reserved1[3] = {};
    Quaternion LeftOrientation;
    Vector3 LeftPosition;
    Quaternion RightOrientation;
    Vector3 RightPosition;
    std::uint8_t Extra[32] = {};  // carried unchanged, not interpreted here

    // The older pose: left-eye orientation, position midway between the eyes.
    explicit operator RenderPose() const {
        // Reserved1 keeps its zeros, and RightOrientation and Extra are dropped, so the original
        // cannot be rebuilt from the result.
        RenderPose pose;
        pose.Flag = Flag;
        pose.Orientation = LeftOrientation;
        pose.Position.X = (LeftPosition.X + RightPosition.X) * 0.5f;
        pose.Position.Y = (LeftPosition.Y + RightPosition.Y) * 0.5f;
        pose.Position.Z = (LeftPosition.Z + RightPosition.Z) * 0.5f;
        return pose;
    }
};

static_assert(sizeof(RenderPoseV2) == 92);
static_assert(std::is_trivially_copyable_v<RenderPoseV2>);
static_assert(std::is_standard_layout_v<RenderPoseV2>);
static_assert(offsetof(RenderPoseV2, Flag) == 0);
static_assert(offsetof(RenderPoseV2, LeftOrientation) == 4);
static_assert(offsetof(RenderPoseV2, LeftPosition) == 20);
static_assert(offsetof(RenderPoseV2, RightOrientation) == 32);
static_assert(offsetof(RenderPoseV2, RightPosition) == 48);
static_assert(offsetof(RenderPoseV2, Extra) == 60);

}  // namespace Kestrel::VR
