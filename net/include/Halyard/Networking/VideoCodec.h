#pragma once
#include <cstdint>
#include <string>

namespace Halyard::Networking {

// VP8 and VP9 occur only for video files.
enum class VideoCodec : int32_t {
    Automatic = 0,
    H264 = 1,
    HEVC = 2,
    VP8 = 3,
    VP9 = 4,
};

// The codec's name as shown to the user; the number for a value without a member.
std::string DisplayName(VideoCodec codec);

}  // namespace Halyard::Networking
