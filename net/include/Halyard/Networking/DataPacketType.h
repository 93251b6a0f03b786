#pragma once
#include <cstdint>

namespace Halyard::Networking {

// First byte of each data-channel packet from the streamer.
enum class DataPacketType : uint8_t {
    FullVideo = 0,
    VideoStreamStart = 1,
    VideoStreamChunk = 2,
    VideoHeader = 3,
    VideoOpenFailure = 4,
};

}  // namespace Halyard::Networking
