#pragma once
// First: the record names ::Kestrel::VR, which Halyard::Kestrel would hide if declared before it.
#include <Halyard/Networking/FrameMetadataV2.h>
// Screen capture of one display, encoded to H.264 or HEVC and published as Annex-B frames.
// Frames arrive from the screen input on a serial capture queue, are handed to the compression
// session, and every encoded sample is converted on the encoder's output thread into one reused
// buffer and published from there with its FrameMetadataV2.
//
// Teardown: Dispose stops delivery from the capture queue and stops (joins) the encoder's output
// thread before it frees the buffer and the subject they use, so nothing is published after it
// returns. It may be called from a FrameData handler on the output thread itself.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/PinnedBuffer.h>
#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Kestrel/Slim/MonitorInfo.h>
#include <Halyard/Networking/FrameMetadataV2.h>
#include <Halyard/Platform/AV/CaptureInput.h>
#include <Halyard/Platform/AV/CaptureOutput.h>
#include <Halyard/Platform/AV/CaptureSession.h>
#include <Halyard/Platform/AV/CompressionSession.h>
#include <Halyard/Platform/AV/FrameStageStats.h>
#include <Halyard/Streamer/Common/Helpers/IVideoCapture.h>

namespace Halyard::Mac::Streamer {

class VideoCaptureDelegateBase : public Halyard::Streamer::Common::Helpers::IVideoCapture,
                                 public Platform::AV::ISampleBufferDelegate,
                                 public Core::IDisposable,
                                 public std::enable_shared_from_this<VideoCaptureDelegateBase> {
public:
    using CapturedFrame = Halyard::Streamer::Common::Helpers::CapturedFrame;
    using Size2 = Kestrel::Slim::Size2;

    ~VideoCaptureDelegateBase() override;

    Core::Reactive::Observable<CapturedFrame> FrameData() override { return _frameData.AsObservable(); }
    // The size the encoder really encodes (odd requests are rounded up to even).
    Size2 FrameSize() const override { return _frameSize; }
    int EstimatedFrameRate() const override { return _estimatedFrameRate; }
    void Dispose() override;

    // Capture queue.
    void DidOutputSampleBuffer(Platform::AV::CaptureOutput* output,
                               const Platform::AV::SampleBufferPtr& sample) override;
    // Encoder output thread (public so the conversion can be driven with made-up samples).
    void CompressionOutputCallback(void* sourceFrame, int32_t status, uint32_t infoFlags,
                                   const Platform::AV::SampleBufferPtr& sample);

    // The parameter set at index; out: the number of sets, the NAL length-field size, the status.
    virtual std::vector<uint8_t> GetParameterSet(const Platform::AV::FormatDescription& format, size_t index,
                                                 size_t* count, int* nalLengthFieldSize, int32_t* status) const = 0;

    // Walks length-prefixed units into 00 00 01-prefixed units at position, growing the buffer
    // before each unit is copied. False (frame dropped) for a length-field size other than 1, 2
    // or 4 or a unit that runs past the end; nothing past the block is ever read.
    static bool CopyNalsToAnnexB(const uint8_t* data, int lengthFieldSize, size_t length, Core::PinnedBuffer& buffer,
                                 size_t& position);
    static bool IsKeyFrame(Platform::AV::SampleBuffer& sample);

    const Platform::AV::CompressionSessionPtr& CompressionSession() const { return _compressionSession; }
    // The headset's desktop bitrate the encoder was last given (0: none, its own rate control).
    int32_t AppliedBitrate() const { return _appliedBitrate.load(); }
    std::shared_ptr<Platform::AV::ScreenInput> ScreenInput() const { return _screenInput; }
    uint32_t CodecType() const { return _codecType; }
    int32_t FramesCounted() const { return _frameCounter; }
    // Per-stage times of the recent frames and the drops so far (logged again when disposed).
    const Platform::AV::FrameStageStats& Stages();

    static constexpr uint32_t GetSupportedPixelFormat() { return Platform::AV::PixelFormat32BGRA; }

protected:
    explicit VideoCaptureDelegateBase(uint32_t codecType);
    // The construction steps after the base: the compression session, Init, the properties.
    void Construct(const Kestrel::Slim::MonitorInfo& monitor,
                   const std::shared_ptr<Platform::AV::CaptureSession>& session, Size2 size, int fps);
    virtual Platform::AV::CompressionProperties Properties() const = 0;

private:
    void Init(const Kestrel::Slim::MonitorInfo& monitor, const std::shared_ptr<Platform::AV::CaptureSession>& session,
              const Platform::AV::CompressionSessionPtr& compression, Size2 size, int fps);
    void SetupScreenCaptureSession(const Kestrel::Slim::MonitorInfo& monitor,
                                   const std::shared_ptr<Platform::AV::CaptureSession>& session, int fps,
                                   Core::CompositeDisposable& composite);
    Platform::AV::DataRateLimit RateLimitFor(int32_t bitsPerSecond) const;
    void FollowDesktopBitrate(Platform::AV::CompressionSession& compression);
    void CopyToAnnexB(const Platform::AV::SampleBufferPtr& sample, int32_t index);
    size_t GetParameterSets(size_t count, const Platform::AV::FormatDescription& format);
    void CopyParameterSets(size_t& position);
    void CopyBufferData(const Platform::AV::SampleBufferPtr& sample, int32_t index,
                        const Platform::AV::BlockBuffer& block, int lengthFieldSize, size_t& position);
    void NotifyNewFrame(const uint8_t* data, size_t length, int32_t index, int64_t timestamp);

    const uint32_t _codecType;
    Core::Reactive::Subject<CapturedFrame> _frameData;
    std::vector<std::vector<uint8_t>> _parameterSets;  // output thread only
    Core::PinnedBuffer _frameBuffer;                   // output thread only
    std::shared_ptr<Platform::AV::ScreenInput> _screenInput;
    std::shared_ptr<Platform::AV::VideoDataOutput> _videoOutput;
    std::shared_ptr<Core::CompositeDisposable> _disposables;
    Platform::AV::CompressionSessionPtr _compressionSession;
    int32_t _frameCounter = 0;                // output thread only
    std::atomic<int32_t> _appliedBitrate{0};  // written on the capture queue
    std::atomic<bool> _disposed{false};
    std::atomic<std::thread::id> _outputThread{};
    Size2 _frameSize{0, 0};
    int _estimatedFrameRate = 0;
    Core::DisposablePtr _cursorSubscription;
    std::atomic<bool> _disposeStarted{false};
    Platform::AV::FrameStageStats _stages;
    int64_t _callbackStart = 0;                                 // output thread only
    bool _published = false;                                    // output thread only
    int64_t _lastSummary = 0;                                   // output thread only
    static constexpr int64_t SummaryInterval = 10'000'000'000;  // ns
};

class H264VideoCapturingDelegate final : public VideoCaptureDelegateBase {
public:
    static std::shared_ptr<H264VideoCapturingDelegate> Create(
        const Kestrel::Slim::MonitorInfo& monitor, const std::shared_ptr<Platform::AV::CaptureSession>& session,
        Size2 size, int fps);
    std::vector<uint8_t> GetParameterSet(const Platform::AV::FormatDescription& format, size_t index, size_t* count,
                                         int* nalLengthFieldSize, int32_t* status) const override;
    H264VideoCapturingDelegate() : VideoCaptureDelegateBase(Platform::AV::VideoCodecTypeH264) {}

protected:
    Platform::AV::CompressionProperties Properties() const override;
};

// The class name is spelled HECV on purpose: other code refers to it by that name.
class HECVVideoCapturingDelegate final : public VideoCaptureDelegateBase {
public:
    static std::shared_ptr<HECVVideoCapturingDelegate> Create(
        const Kestrel::Slim::MonitorInfo& monitor, const std::shared_ptr<Platform::AV::CaptureSession>& session,
        Size2 size, int fps);
    std::vector<uint8_t> GetParameterSet(const Platform::AV::FormatDescription& format, size_t index, size_t* count,
                                         int* nalLengthFieldSize, int32_t* status) const override;
    HECVVideoCapturingDelegate() : VideoCaptureDelegateBase(Platform::AV::VideoCodecTypeHEVC) {}

protected:
    Platform::AV::CompressionProperties Properties() const override;
};

}  // namespace Halyard::Mac::Streamer
