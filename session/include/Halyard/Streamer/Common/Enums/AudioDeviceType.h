#pragma once
#include <cstdint>

namespace Halyard::Streamer::Common::Enums {

// Which default audio device an IAudioHelper call concerns.
enum class AudioDeviceType : int32_t {
    Speaker = 0,
    Microphone = 1,
};

}  // namespace Halyard::Streamer::Common::Enums
