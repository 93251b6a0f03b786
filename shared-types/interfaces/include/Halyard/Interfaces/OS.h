#pragma once
#include <cstdint>

namespace Halyard::Interfaces {

// Operating system of the streamer; only MacOS is used by this system.
enum class OS : std::int32_t {
    MacOS = 1,
};

}  // namespace Halyard::Interfaces
