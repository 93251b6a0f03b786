#pragma once
// One capture of a display: the platform capture session shared by the encoder object and the
// optional system-audio object, which it owns.
#include <atomic>
#include <memory>

#include <Halyard/Platform/AV/CaptureSession.h>
#include <Halyard/Streamer/Common/Helpers/ICaptureSession.h>

namespace Halyard::Mac::Streamer {

class CaptureSession final : public Halyard::Streamer::Common::Helpers::ICaptureSession,
                             public std::enable_shared_from_this<CaptureSession> {
public:
    using IVideoCapture = Halyard::Streamer::Common::Helpers::IVideoCapture;
    using IAudioCapture = Halyard::Streamer::Common::Helpers::IAudioCapture;

    CaptureSession(std::shared_ptr<Platform::AV::CaptureSession> session, std::shared_ptr<IVideoCapture> video,
                   std::shared_ptr<IAudioCapture> audio);
    ~CaptureSession() override;

    std::shared_ptr<IVideoCapture> Video() override { return _video; }
    std::shared_ptr<IAudioCapture> Audio() override { return _audio; }
    void StartCapture() override;
    void StopCapture() override;
    // Stops capture, then disposes the video object, the audio object and the platform session.
    void Dispose() override;

    const std::shared_ptr<Platform::AV::CaptureSession>& PlatformSession() const { return _session; }

private:
    std::shared_ptr<Platform::AV::CaptureSession> _session;
    std::shared_ptr<IVideoCapture> _video;
    std::shared_ptr<IAudioCapture> _audio;
    std::atomic<bool> _disposed{false};
};

}  // namespace Halyard::Mac::Streamer
