#pragma once
#include <cstdint>

#include <Halyard/Streamer/Common/Helpers/SharedTypes.h>

namespace Halyard::Streamer::Common::Helpers {

// One encoded frame: Annex-B bytes (length in the metadata), valid only until the handler returns.
struct CapturedFrame {
    const FrameMetadataV2* Metadata = nullptr;
    const uint8_t* Data = nullptr;
};

class IVideoCapture {
public:
    virtual ~IVideoCapture() = default;
    // One item per encoded frame, delivered on the encoder's output thread.
    virtual Observable<CapturedFrame> FrameData() = 0;
    // The encoded picture size, known as soon as the session exists.
    virtual Size2 FrameSize() const = 0;
    // Frames per second the capture aims at.
    virtual int EstimatedFrameRate() const = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
