#pragma once
// A video compression session: BGRA pictures in, encoded samples out through an output callback on
// the session's own output thread. Backed by libavcodec's libx264 / libx265 with real-time settings
// (zero latency, no B-frames, no look-ahead, threads that split a frame rather than keep frames in
// flight); scaling and colour conversion to 4:2:0 BT.709 happen inside the session
// (ColourConverter), as a hardware encoder converts internally.
//
// No frame waits behind another: one is encoded while at most one waits, and a newer frame replaces
// the waiting one, which is reported through the output callback with EncodeInfoFrameDropped.
//
// Each output sample holds the NAL units of one frame, each behind a 4-byte big-endian length, in one
// block, and a format description with the stream's parameter sets (SPS/PPS, or VPS/SPS/PPS), which
// are not repeated inside the block. Key frames carry no NotSync attachment; others NotSync = true.
//
// Where Linux differs: 4:2:0 encoders reject odd sizes, so an odd width or height is rounded up to
// the next even number; EncodedWidth/EncodedHeight report the size really encoded.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Platform/AV/PixelBuffer.h>
#include <Halyard/Platform/AV/SampleBuffer.h>

namespace Halyard::Platform::AV {

inline constexpr int32_t CompressionNoErr = 0;
inline constexpr int32_t CompressionParameterErr = -12902;
inline constexpr int32_t CompressionInvalidSessionErr = -12903;
inline constexpr int32_t CompressionCouldNotFindVideoEncoderErr = -12908;
inline constexpr int32_t CompressionPropertyNotSupportedErr = -12900;
inline constexpr int32_t CompressionVideoEncoderErr = -12912;
inline constexpr uint32_t EncodeInfoAsynchronous = 1;
inline constexpr uint32_t EncodeInfoFrameDropped = 2;

struct EncoderSpecification {
    // Asked for, never required: this machine has no hardware encoder.
    bool EnableHardwareAcceleratedVideoEncoder = true;
};

inline constexpr const char* ColorITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* ProfileLevelH264MainAutoLevel = "H264_Main_AutoLevel";
inline constexpr const char* ProfileLevelHEVCMainAutoLevel = "HEVC_Main_AutoLevel";

// At most Bytes in any Seconds. The stand-in's encoders spend their budget frame by frame, so give
// Seconds as the source's frame interval: the encoder then gets a buffer of Bytes (one frame may
// use a whole interval's share, no more) refilled by Bytes every frame. Bytes 0: no limit.
struct DataRateLimit {
    int64_t Bytes = 0;
    double Seconds = 0;
    bool operator==(const DataRateLimit&) const = default;
};

struct CompressionProperties {
    std::optional<bool> RealTime;
    std::optional<bool> AllowFrameReordering;
    std::optional<std::string> YCbCrMatrix;
    std::optional<std::string> TransferFunction;
    std::optional<std::string> ColorPrimaries;
    std::optional<double> MaxKeyFrameIntervalDuration;  // seconds
    std::optional<int> MaxKeyFrameInterval;             // frames
    std::optional<double> ExpectedFrameRate;
    std::optional<bool> AllowTemporalCompression;
    std::optional<std::string> ProfileLevel;
    // May change while frames are encoded: H.264 takes a new limit at the next frame as it is;
    // HEVC (libavcodec cannot reconfigure x265) and a limit that is turned on or off reopen the
    // encoder at the next frame, which then is a key frame of the same size and format.
    std::optional<DataRateLimit> DataRateLimits;
};

class CompressionSession final : public Halyard::Core::IDisposable,
                                 public std::enable_shared_from_this<CompressionSession> {
public:
    // sourceFrame: the reference given to EncodeFrame. sample may be without data (dropped frame).
    using OutputCallback =
        std::function<void(void* sourceFrame, int32_t status, uint32_t infoFlags, const SampleBufferPtr& sample)>;

    static int32_t Create(int width, int height, uint32_t codecType, const EncoderSpecification& specification,
                          OutputCallback callback, std::shared_ptr<CompressionSession>* session);
    // The codec types this machine can encode at all.
    static std::vector<uint32_t> AvailableCodecTypes();
    // Frames per second the codec encodes at width x height with the real-time settings, timed on a
    // short moving pattern (conversion left out); 0 when it cannot encode. With stopBelow the
    // measurement ends as soon as that rate can no longer be reached, and tells the rate so far.
    static double MeasureRealTimeRate(uint32_t codecType, int width = 1920, int height = 1080, int frames = 48,
                                      double stopBelow = 0);

    ~CompressionSession() override;

    int32_t PrepareToEncodeFrames();
    int32_t SetProperties(const CompressionProperties& properties);
    // Hands the picture over; the output callback runs later on the output thread. A frame still
    // waiting from before is replaced and reported as dropped.
    int32_t EncodeFrame(const PixelBufferPtr& image, SampleTime presentationTime, SampleTime duration,
                        void* sourceFrame, uint32_t* infoFlags);
    // The same, with the times of the frame's capture; the output sample carries them on.
    int32_t EncodeCapturedFrame(const PixelBufferPtr& image, SampleTime presentationTime, const FrameStageTimes& times,
                                void* sourceFrame, uint32_t* infoFlags);
    // Waits until every queued frame went through the callback.
    int32_t CompleteFrames();
    // Stops the output thread; once it returns no callback runs (unless called from the callback).
    void Invalidate();
    void Dispose() override { Invalidate(); }

    uint32_t CodecType() const { return _codecType; }
    int RequestedWidth() const { return _requestedWidth; }
    int RequestedHeight() const { return _requestedHeight; }
    int EncodedWidth() const { return _width; }
    int EncodedHeight() const { return _height; }
    CompressionProperties Properties() const;
    // Frames a newer one replaced while they waited.
    uint64_t FramesDropped() const;

private:
    struct State;
    CompressionSession(int width, int height, uint32_t codecType, OutputCallback callback);

    uint32_t _codecType;
    int _requestedWidth, _requestedHeight;
    int _width, _height;
    // Shared with the output thread, so the session may even be released from its own callback.
    std::shared_ptr<State> _state;
};

using CompressionSessionPtr = std::shared_ptr<CompressionSession>;

}  // namespace Halyard::Platform::AV
