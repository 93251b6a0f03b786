#pragma once
#include <cstdint>

#include <Halyard/Streamer/Common/Helpers/SharedTypes.h>

namespace Halyard::Streamer::Common::Helpers {

// One chunk of captured system audio, valid only until the handler returns.
struct CapturedAudio {
    const uint8_t* Data = nullptr;
    int Length = 0;
};

class IAudioCapture {
public:
    virtual ~IAudioCapture() = default;
    // Delivered on the capture's timer thread.
    virtual Observable<CapturedAudio> AudioData() = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
