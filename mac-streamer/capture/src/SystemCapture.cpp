#include <Halyard/Mac/Streamer/SystemCapture.h>

#include <string>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Mac/Streamer/CaptureSession.h>
#include <Halyard/Mac/Streamer/RawPCMAudioCapturingDelegate.h>
#include <Halyard/Mac/Streamer/VideoCaptureDelegateBase.h>
#include <Halyard/Networking/AudioCodec.h>
#include <Halyard/Networking/VideoCodec.h>
#include <Halyard/Streamer/Common/AppServices.h>

namespace Halyard::Mac::Streamer {

using Halyard::Networking::AudioCodec;
using Halyard::Networking::VideoCodec;
using Halyard::Streamer::Common::AppServices;

Halyard::Streamer::Common::Helpers::CaptureSessionPtr SystemCapture::SetCaptureSession(
    const Kestrel::Slim::MonitorInfo& monitor, VideoCodec codec, AudioCodec audio, Kestrel::Slim::Size2 size,
    int frameRate) {
    auto session = std::make_shared<Platform::AV::CaptureSession>();
    session->SetSessionPreset(Platform::AV::SessionPresetMedium);
    if (codec == VideoCodec::Automatic) codec = AppServices::PreferredCodec;
    // Check the audio choice before anything starts, so a refused request leaves nothing running.
    if (audio != AudioCodec::None && audio != AudioCodec::PCM)
        throw Core::NotSupportedException("Unsupported audio codec " + std::to_string(static_cast<int>(audio)));
    std::shared_ptr<Halyard::Streamer::Common::Helpers::IVideoCapture> video;
    if (codec == VideoCodec::H264) video = H264VideoCapturingDelegate::Create(monitor, session, size, frameRate);
    else if (codec == VideoCodec::HEVC) video = HECVVideoCapturingDelegate::Create(monitor, session, size, frameRate);
    else throw Core::NotSupportedException("Unsupported video codec " + std::to_string(static_cast<int>(codec)));
    std::shared_ptr<Halyard::Streamer::Common::Helpers::IAudioCapture> audioCapture;
    if (audio == AudioCodec::PCM) audioCapture = std::make_shared<RawPCMAudioCapturingDelegate>(session);
    return std::make_shared<CaptureSession>(session, std::move(video), std::move(audioCapture));
}

}  // namespace Halyard::Mac::Streamer
