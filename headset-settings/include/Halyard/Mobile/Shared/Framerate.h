#pragma once
#include <cstdint>

namespace Halyard::Mobile::Shared {

// A frame rate chosen on the headset; the value is the rate in Hz, 0 when none was chosen.
enum class Framerate : std::int32_t {
    NotChosen = 0,
    Hz60 = 60,
    Hz72 = 72,
    Hz80 = 80,
    Hz90 = 90,
    Hz120 = 120,
};

}  // namespace Halyard::Mobile::Shared
