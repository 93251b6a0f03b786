#pragma once
#include <cstdint>

namespace Halyard::Networking {

// What a video stream shows. 1 is not used. On the wire it is one byte followed by zero padding;
// held as Int32 in the records, whose little-endian image is then the same bytes.
enum class StreamingSource : int32_t {
    Desktop = 0,
    VideoFile = 2,
};

}  // namespace Halyard::Networking
