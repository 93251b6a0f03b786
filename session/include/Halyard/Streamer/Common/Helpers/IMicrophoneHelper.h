#pragma once
#include <cstdint>

namespace Halyard::Streamer::Common::Helpers {

class IMicrophoneHelper {
public:
    virtual ~IMicrophoneHelper() = default;
    // Prepares playback; called once when a headset connects, before the microphone thread starts.
    virtual void StartStream() = 0;
    // Stops and releases playback; harmless when not started.
    virtual void StopStream() = 0;
    // Queues one received sample (16-bit PCM); never blocks for long; bytes valid only during the call.
    virtual void StreamData(const uint8_t* data, int length) = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
