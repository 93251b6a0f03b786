#include <Halyard/Mac/Streamer/CaptureSession.h>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Streamer/Common/Logger.h>

namespace Halyard::Mac::Streamer {

CaptureSession::CaptureSession(std::shared_ptr<Platform::AV::CaptureSession> session,
                               std::shared_ptr<IVideoCapture> video, std::shared_ptr<IAudioCapture> audio)
    : _session(std::move(session)), _video(std::move(video)), _audio(std::move(audio)) {
    if (!_session) throw Core::ArgumentException("session");
    if (!_video) throw Core::ArgumentException("video");
}

CaptureSession::~CaptureSession() { Dispose(); }

void CaptureSession::StartCapture() { _session->StartRunning(); }

void CaptureSession::StopCapture() { _session->StopRunning(); }

void CaptureSession::Dispose() {
    if (_disposed.exchange(true)) return;
    // Stays alive until done, even when its last owner lets go meanwhile (a teardown on the
    // encoder's thread racing the pipeline dropping the session).
    auto self = weak_from_this().lock();
    Halyard::Streamer::Common::LogFor<CaptureSession>()->Information("Disposing the capture session");
    _session->StopRunning();
    if (auto d = std::dynamic_pointer_cast<Core::IDisposable>(_video)) d->Dispose();
    if (auto d = std::dynamic_pointer_cast<Core::IDisposable>(_audio)) d->Dispose();
    _session->Dispose();
}

}  // namespace Halyard::Mac::Streamer
