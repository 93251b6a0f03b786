/*
 * Holds three floats with exact comparison, fixed at 12 bytes so that pose records can embed it.
 */
#pragma once
#include <type_traits>

namespace Kestrel::VR {

struct Vector3 {
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
    friend constexpr bool operator==(const Vector3&, const Vector3&) = default;
};

static_assert(sizeof(Vector3) == 12);
static_assert(std::is_trivially_copyable_v<Vector3>);

}  // namespace Kestrel::VR
