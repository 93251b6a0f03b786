/*
 * Holds four floats with exact, member-by-member comparison, fixed at 16 bytes so that pose
 * records can embed it.
 */
#pragma once
#include <type_traits>

namespace Kestrel::VR {

struct Quaternion {
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
    float W = 0.0f;
    friend constexpr bool operator==(const Quaternion&, const Quaternion&) = default;
};

static_assert(sizeof(Quaternion) == 16);
static_assert(std::is_trivially_copyable_v<Quaternion>);

}  // namespace Kestrel::VR
