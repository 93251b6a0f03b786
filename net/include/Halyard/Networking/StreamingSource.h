#pragma once
#include <cstdint>

namespace Halyard::Networking {

// What a video stream shows. 1 is not used.
enum class StreamingSource : uint8_t {
    Desktop = 0,
    VideoFile = 2,
};

}  // namespace Halyard::Networking
