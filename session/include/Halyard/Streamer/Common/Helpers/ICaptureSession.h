#pragma once
#include <memory>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Streamer/Common/Helpers/IAudioCapture.h>
#include <Halyard/Streamer/Common/Helpers/IVideoCapture.h>

namespace Halyard::Streamer::Common::Helpers {

class ICaptureSession : public Core::IDisposable {
public:
    // Never null.
    virtual std::shared_ptr<IVideoCapture> Video() = 0;
    // Null when the session was made with AudioCodec::None.
    virtual std::shared_ptr<IAudioCapture> Audio() = 0;
    // Called after the session's VideoFormat was announced.
    virtual void StartCapture() = 0;
    // Called when the display configuration changes; the pipeline then replaces the session.
    virtual void StopCapture() = 0;
    // Dispose(): stops everything and releases the capture; after it returns nothing is delivered.
};

using CaptureSessionPtr = std::shared_ptr<ICaptureSession>;

}  // namespace Halyard::Streamer::Common::Helpers
