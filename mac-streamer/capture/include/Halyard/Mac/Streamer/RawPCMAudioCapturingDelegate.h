#pragma once
// System audio: 48 kHz stereo 16-bit PCM captured from the fixed streaming capture device, kept in
// a ring of 16 frames and published as one 960-byte chunk (5 ms) per tick of a timer thread of its
// own, so the headset gets a steady stream whatever the capture buffers look like. Until sound
// arrives every tick publishes silence.
//
// Teardown: Dispose stops capture delivery, then stops and joins the timer, and only then frees
// the ring and the chunk buffer; nothing is published after it returns.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <Halyard/Core/CircularFrameBuffer.h>
#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/PinnedBuffer.h>
#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Platform/AV/AudioSystem.h>
#include <Halyard/Platform/AV/CaptureOutput.h>
#include <Halyard/Platform/AV/CaptureSession.h>
#include <Halyard/Streamer/Common/Helpers/IAudioCapture.h>

namespace Halyard::Mac::Streamer {

class RawPCMAudioCapturingDelegate final : public Halyard::Streamer::Common::Helpers::IAudioCapture,
                                           public Platform::AV::ISampleBufferDelegate,
                                           public Core::IDisposable {
public:
    using CapturedAudio = Halyard::Streamer::Common::Helpers::CapturedAudio;

    static constexpr int ChunkBytes = 960;
    static constexpr int RingFrames = 16;
    static constexpr int BuffersToSkip = 16;

    struct Options {
        std::chrono::milliseconds Period{5};
        std::chrono::milliseconds FirstDelay{30};
        std::string DeviceName = Platform::AV::StreamingCaptureDeviceName;
    };

    explicit RawPCMAudioCapturingDelegate(const std::shared_ptr<Platform::AV::CaptureSession>& session);
    RawPCMAudioCapturingDelegate(const std::shared_ptr<Platform::AV::CaptureSession>& session, Options options);
    ~RawPCMAudioCapturingDelegate() override;

    Core::Reactive::Observable<CapturedAudio> AudioData() override { return _audioData.AsObservable(); }
    void Dispose() override;

    // Capture queue.
    void DidOutputSampleBuffer(Platform::AV::CaptureOutput* output,
                               const Platform::AV::SampleBufferPtr& sample) override;
    bool HasInput() const { return _input != nullptr; }
    int BuffersStillToSkip() const { return _buffersToSkip.load(); }

private:
    struct State;
    std::shared_ptr<Platform::AV::DeviceInput> GetMacAudioInput();
    void SetupAudioCaptureSession(const std::shared_ptr<Platform::AV::CaptureSession>& session);
    static void PushDataToClient(State& state);
    static void TimerLoop(std::shared_ptr<State> state);

    Options _options;
    Core::Reactive::Subject<CapturedAudio> _audioData;
    std::atomic<int> _buffersToSkip{BuffersToSkip};
    std::shared_ptr<State> _state;
    std::shared_ptr<Platform::AV::DeviceInput> _input;
    std::shared_ptr<Platform::AV::AudioDataOutput> _output;
    std::shared_ptr<Platform::AV::DispatchQueue> _queue;
    std::thread _timer;
    std::atomic<bool> _disposeStarted{false};
};

}  // namespace Halyard::Mac::Streamer
