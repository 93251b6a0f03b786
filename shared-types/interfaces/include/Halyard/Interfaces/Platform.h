#pragma once
#include <cstdint>

namespace Halyard::Interfaces {

// Account platform of a headset account; registration sends one token of each.
enum class Platform : std::int32_t {
    Primary = 0,
    Secondary = 1,
};

}  // namespace Halyard::Interfaces
