#pragma once
#include <cstdint>

namespace Halyard::Networking {

// First byte of each video-channel packet.
enum class VideoPacketType : uint8_t {
    Frame = 0,
    Format = 2,
};

}  // namespace Halyard::Networking
