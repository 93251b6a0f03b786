#pragma once
// A capture that behaves like the platform's: a video side that publishes synthetic Annex-B frames
// from one reused buffer on its own thread, and an audio side that publishes 960-byte chunks every
// 5 ms on another. Dispose stops and joins both (handing the join to a pool thread when it runs on
// one of them), so nothing is delivered once it has returned.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Networking/FrameMetadataV2.h>
#include <Halyard/Streamer/Common/Helpers/ISystemCaptureHelper.h>
#include <Halyard/Testing/Fakes/CallLog.h>

namespace Halyard::Testing::Fakes {

struct FakeCaptureOptions {
    int FrameBytes = 4096;    // encoded bytes per frame, start code included
    int FramesPerSecond = 0;  // 0: the requested frame rate
    int AudioChunkBytes = 960;
    std::chrono::milliseconds AudioPeriod{5};
    std::chrono::milliseconds AudioFirstDelay{30};
};

// Byte i of frame n's payload after the 4-byte start code and the NAL header.
inline uint8_t FakeFrameByte(int64_t frameIndex, size_t i) { return static_cast<uint8_t>((frameIndex * 7 + i) & 0xFF); }
inline uint8_t FakeAudioByte(int64_t chunkIndex, size_t i) { return static_cast<uint8_t>((chunkIndex * 3 + i) & 0xFF); }

class FakeVideoCapture;
class FakeAudioCapture;

class FakeCaptureSession : public Streamer::Common::Helpers::ICaptureSession {
public:
    FakeCaptureSession(int id, Kestrel::Slim::Size2 size, int frameRate, bool audio, FakeCaptureOptions options,
                       CallLogPtr log);
    ~FakeCaptureSession() override;

    std::shared_ptr<Streamer::Common::Helpers::IVideoCapture> Video() override;
    std::shared_ptr<Streamer::Common::Helpers::IAudioCapture> Audio() override;
    void StartCapture() override;
    void StopCapture() override;
    void Dispose() override;

    int Id() const { return _id; }
    bool IsDisposed() const { return _disposed; }
    int64_t FramesPublished() const;

private:
    int _id;
    CallLogPtr _log;
    std::shared_ptr<FakeVideoCapture> _video;
    std::shared_ptr<FakeAudioCapture> _audio;
    std::atomic<bool> _disposed{false};
};

class FakeVideoCapture : public Streamer::Common::Helpers::IVideoCapture {
public:
    FakeVideoCapture(Kestrel::Slim::Size2 size, int frameRate, FakeCaptureOptions options);
    ~FakeVideoCapture() override;
    Core::Reactive::Observable<Streamer::Common::Helpers::CapturedFrame> FrameData() override {
        return _frames.AsObservable();
    }
    Kestrel::Slim::Size2 FrameSize() const override { return _size; }
    int EstimatedFrameRate() const override { return _frameRate; }

    void Start();
    void Stop();  // joins, or hands the join to a pool thread from the producer itself
    int64_t Published() const { return _published; }

private:
    void Run();

    Kestrel::Slim::Size2 _size;
    int _frameRate;
    FakeCaptureOptions _options;
    Core::Reactive::Subject<Streamer::Common::Helpers::CapturedFrame> _frames;
    std::vector<uint8_t> _buffer;
    Networking::FrameMetadataV2 _metadata{};
    std::mutex _mutex;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<int64_t> _published{0};
};

class FakeAudioCapture : public Streamer::Common::Helpers::IAudioCapture {
public:
    explicit FakeAudioCapture(FakeCaptureOptions options);
    ~FakeAudioCapture() override;
    Core::Reactive::Observable<Streamer::Common::Helpers::CapturedAudio> AudioData() override {
        return _chunks.AsObservable();
    }
    void Start();
    void Stop();

private:
    void Run();
    FakeCaptureOptions _options;
    Core::Reactive::Subject<Streamer::Common::Helpers::CapturedAudio> _chunks;
    std::vector<uint8_t> _buffer;
    std::mutex _mutex;
    std::thread _thread;
    std::atomic<bool> _stop{false};
};

// Records "SetCaptureSession(<device>,<codec>,<audio>,<w>x<h>,<fps>)" and the sessions' own
// "StartCapture#n", "StopCapture#n", "Dispose#n".
class FakeSystemCaptureHelper : public Streamer::Common::Helpers::ISystemCaptureHelper {
public:
    explicit FakeSystemCaptureHelper(CallLogPtr log = CallLog::Make(), FakeCaptureOptions options = {})
        : Log(std::move(log)), Options(options) {}
    Streamer::Common::Helpers::CaptureSessionPtr SetCaptureSession(const Kestrel::Slim::MonitorInfo& monitor,
                                                                   Streamer::Common::Helpers::VideoCodec codec,
                                                                   Streamer::Common::Helpers::AudioCodec audio,
                                                                   Kestrel::Slim::Size2 size, int frameRate) override;
    std::vector<std::shared_ptr<FakeCaptureSession>> Sessions() const;
    std::shared_ptr<FakeCaptureSession> Last() const;

    CallLogPtr Log;
    FakeCaptureOptions Options;
    std::atomic<bool> FailNext{false};

private:
    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<FakeCaptureSession>> _sessions;
};

}  // namespace Halyard::Testing::Fakes
