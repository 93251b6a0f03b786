#pragma once
#include <cstdint>

namespace Halyard::Mobile::Shared {

// Quality level chosen on the headset; higher is better.
enum class VRGraphicsQuality : std::int32_t {
    Low = 0,
    Medium = 1,
    High = 2,
    Ultra = 3,
};

}  // namespace Halyard::Mobile::Shared
