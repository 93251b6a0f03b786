#pragma once
#include <cstdint>

namespace Halyard::Networking {

enum class AudioCodec : int32_t {
    None = 0,  // no audio capture
    PCM = 1,   // 48000 Hz, stereo, 16-bit
};

}  // namespace Halyard::Networking
