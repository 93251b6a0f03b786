#pragma once
#include <Halyard/Streamer/Common/Helpers/ICaptureSession.h>
#include <Halyard/Streamer/Common/Helpers/SharedTypes.h>

namespace Halyard::Streamer::Common::Helpers {

class ISystemCaptureHelper {
public:
    virtual ~ISystemCaptureHelper() = default;
    // Creates, without starting it, a capture of that display. VideoCodec::Automatic means
    // AppServices::PreferredCodec; a codec other than Automatic, H264 or HEVC throws. System audio is
    // captured when audio is AudioCodec::PCM, none for AudioCodec::None.
    virtual CaptureSessionPtr SetCaptureSession(const MonitorInfo& monitor, VideoCodec codec, AudioCodec audio,
                                                Size2 size, int frameRate) = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
