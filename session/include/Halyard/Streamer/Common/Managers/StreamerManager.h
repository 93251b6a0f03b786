#pragma once
// The session's conductor: keeps the display list current, starts the connection manager, and
// turns the connection flag and the streaming mode into audio-device switches, display modes, the
// desktop capture pipeline and the input and microphone threads.
#include <chrono>
#include <memory>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Streamer/Common/Helpers/ICaptureSession.h>

namespace Halyard::Streamer::Common::Managers {

struct StreamerManagerOptions {
    std::chrono::milliseconds DisplayChangeDelay{200};
    std::chrono::milliseconds InputSleep{1};
    // The microphone thread moves samples once at least this many bytes wait.
    int MicrophoneThreshold = 320;
};

class StreamerManager {
public:
    StreamerManager() = delete;

    static void Configure(StreamerManagerOptions options);
    // Once, at application start (AppServices filled).
    static void Initialize();
    // Announces a capture session's video format on the video channel.
    static void SendDesktopFormatChanged(const std::shared_ptr<Helpers::ICaptureSession>& session);

    // Headset latency (seconds, single precision) as whole milliseconds: the product in single
    // precision, rounded half to even; NaN and out-of-range values are clamped.
    static int32_t LatencyMilliseconds(float seconds);

    // For tests and diagnostics.
    static std::shared_ptr<Helpers::ICaptureSession> CurrentCaptureSession();
    static int FramesWritten();
    static int FramesDropped();
    static bool InputThreadRunning();
    static bool MicrophoneThreadRunning();
};

}  // namespace Halyard::Streamer::Common::Managers
