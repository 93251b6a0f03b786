#pragma once
// First: the record names ::Kestrel::VR, which Halyard::Kestrel would hide if declared before it.
#include <Halyard/Networking/FrameMetadataV2.h>
// Builds a complete, stopped capture object for a display, a codec, an audio choice, an encoded
// size and a frame rate.
#include <Halyard/Streamer/Common/Helpers/ISystemCaptureHelper.h>

namespace Halyard::Mac::Streamer {

class SystemCapture final : public Halyard::Streamer::Common::Helpers::ISystemCaptureHelper {
public:
    Halyard::Streamer::Common::Helpers::CaptureSessionPtr SetCaptureSession(
        const Kestrel::Slim::MonitorInfo& monitor, Halyard::Streamer::Common::Helpers::VideoCodec codec,
        Halyard::Streamer::Common::Helpers::AudioCodec audio, Kestrel::Slim::Size2 size, int frameRate) override;
};

}  // namespace Halyard::Mac::Streamer
