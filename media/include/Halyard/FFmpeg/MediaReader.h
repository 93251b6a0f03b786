#pragma once
// One local video file for the headset: its description, whether it must go through the converter,
// and its samples in real time (video as stored, Annex B for H.264/HEVC; audio as 48 kHz stereo
// 16-bit PCM). One reader is used by one thread at a time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Halyard/Core/CancellationToken.h>
#include <Halyard/Core/Disposable.h>
#include <Halyard/FFmpeg/MediaTypes.h>

struct AVFormatContext;
struct AVPacket;
struct AVFrame;
struct AVCodecContext;
struct AVBSFContext;
struct SwrContext;
struct AVChannelLayout;

namespace Halyard::FFmpeg {

// One sample handed out by TryReadSample; Data stays valid until the next read or Dispose.
struct MediaSample {
    int64_t Timestamp = 0;  // microseconds
    bool IsAudio = false;
    bool IsDiscontinuity = false;
    const uint8_t* Data = nullptr;
    int32_t Size = 0;
};

// Process-wide time constants; tests shorten them.
struct MediaReaderTimings {
    std::chrono::milliseconds GrowthWait{500};        // first wait for a growing file to grow
    std::chrono::milliseconds OpenRetry{1};           // between attempts to open a growing file
    std::chrono::milliseconds ProbeRetry{10};         // first wait before probing a growing file again
    std::chrono::microseconds MaxLead{200000};        // how far ahead of its time a sample may leave
    std::chrono::milliseconds ConverterBackoff{500};  // before restarting a converter that failed
    int ConverterAttempts = 3;                        // failed runs in a row before giving up
    // Called each time a growing-file reader starts waiting for its writer (opening, probing or
    // reading), so tests act as the writer at that point instead of guessing it with a sleep.
    std::function<void()> OnWaitForWriter;
};

class MediaReader final : public Core::IDisposable {
public:
    class TranscodingScope;

    // Download form: no bit-rate limit, not for streaming.
    MediaReader(std::string path, HmdType hmdType);
    // Playback form.
    MediaReader(std::string path, HmdType hmdType, int32_t bitrateLimit, bool forStreaming);
    // Full form; a token that can be cancelled selects growing-file mode (converter output).
    MediaReader(std::string path, HmdType hmdType, int32_t bitrateLimit, bool forStreaming, bool isSeeked,
                int64_t seekOffset, Core::CancellationToken growingFileToken);
    ~MediaReader() override;
    MediaReader(const MediaReader&) = delete;
    MediaReader& operator=(const MediaReader&) = delete;

    bool TryReadSample(bool loop, const Core::CancellationToken& token, MediaSample& sample);
    bool Seek(int64_t position);
    void SetAudioStreamIndex(int32_t index);
    // Sends the whole file (or the converter's output) on the data channel.
    void SendVideo(NetDataClient& dataClient, const Core::CancellationToken& token);
    void Dispose() override;

    bool SeekFrame(int64_t position);
    static int FindStreamInfo(AVFormatContext* context);

    int32_t Bitrate() const { return _bitrate; }
    bool IsHDR() const { return _isHdr; }
    int32_t FrameRate() const { return _frameRate; }
    int32_t Width() const { return _width; }
    int32_t Height() const { return _height; }
    VideoCodec Codec() const { return _codec; }
    int64_t FileSize() const { return _fileSize; }
    const VideoFormat& Format() const { return _format; }
    const std::vector<AudioTrack>& AudioTracks() const { return _audioTracks; }

    // Converter arguments (without start position and output); empty when the file plays directly.
    const std::optional<std::vector<std::string>>& TranscodingArguments() const { return _transcodingArguments; }
    int32_t VideoStreamIndex() const { return _videoStreamIndex; }
    int32_t AudioStreamIndex() const { return _audioStreamIndex; }
    // FFmpeg pixel format of the video stream as probed, -1 when unknown (for diagnostics and tests).
    int32_t PixelFormat() const { return _pixelFormat; }
    // The current converter run, if any (for diagnostics and tests).
    std::shared_ptr<TranscodingScope> Scope() const { return std::atomic_load(&_scope); }

    // Encoder of the converter, chosen once per process.
    static void Initialize();
    static std::string FindBestEncoder(std::vector<std::string>& options);
    static std::string EncoderName();
    static std::vector<std::string> EncoderOptions();
    static VideoCodec TranscodeCodec();
    static const std::vector<std::string>& PreferredEncoderNames();
    // Overrides the choice (a setting, and tests).
    static void SetEncoder(std::string name, std::vector<std::string> options);
    static bool IsHevcEncoderName(const std::string& name);

    static MediaReaderTimings& Timings();

    // Deletes a file, trying once more a second later on the pool when the first attempt fails.
    static void EnsureDelete(const std::string& path);

private:
    struct ResamplerConfig;
    void Describe(int32_t bitrateLimit);
    void AwaitCompleteParameters();
    int32_t OutputAudioIndex(int32_t sourceIndex) const;
    bool ConfigureResampler(int sampleFormat, int sampleRate, const AVChannelLayout& layout);
    bool EmitAudio(const Core::CancellationToken& token, MediaSample& sample);
    void RestartPacing(int64_t base);
    bool SeekTranscoded(int64_t position);
    bool ReadDirect(bool loop, const Core::CancellationToken& token, MediaSample& sample);
    bool ReadTranscoded(bool loop, const Core::CancellationToken& token, MediaSample& sample);
    void PrepareFilter();
    void PrepareAudio();
    void ReleaseAudio();
    void ResetDecoders();
    bool ReceiveAudio();
    bool WaitForGrowth(const Core::CancellationToken& token, bool& writerDone);
    int64_t CurrentFileSize() const;
    // false when cancelled.
    bool PaceUntil(int64_t timestamp, const Core::CancellationToken& token);
    std::shared_ptr<TranscodingScope> StartScope(int64_t start);
    bool RetireScope(const Core::CancellationToken& token);

    std::string _filePath;
    HmdType _hmdType;
    bool _forStreaming = false;
    bool _isGrowingFile = false;
    Core::CancellationToken _growingFileToken;
    bool _isSeeked = false;
    int64_t _seekOffset = 0;
    int64_t _endThreshold = INT64_MAX;
    AVFormatContext* _formatContext = nullptr;
    int32_t _videoStreamIndex = -1;
    int32_t _audioStreamIndex = -1;
    int _videoTimeBaseNum = 0, _videoTimeBaseDen = 1;
    int _audioTimeBaseNum = 0, _audioTimeBaseDen = 1;
    AVBSFContext* _bitstreamFilter = nullptr;
    bool _filterTried = false;
    AVCodecContext* _audioDecoder = nullptr;
    SwrContext* _resampler = nullptr;
    AVPacket* _packet = nullptr;
    AVFrame* _audioFrame = nullptr;
    uint8_t* _resampleBuffer = nullptr;
    int32_t _resampleCapacity = 0;
    std::unique_ptr<ResamplerConfig> _resamplerConfig;
    int _convertedSamples = 0;
    bool _decoderHasFrames = false;
    bool _decoderDraining = false;
    int64_t _baseTimestamp = 0;
    bool _discontinuityPending = true;
    bool _videoDiscontinuityPending = false;
    bool _audioDiscontinuityPending = false;
    int64_t _lastTimestamp = 0;
    std::chrono::milliseconds _growthWait;
    std::chrono::steady_clock::time_point _pacingStart{};
    uint64_t _samplesSinceRestart = 0;
    std::optional<std::vector<std::string>> _transcodingArguments;
    std::shared_ptr<TranscodingScope> _scope;
    std::vector<int32_t> _outputAudioIndex;  // source audio index -> converter output index
    bool _disposed = false;
    int _failedRuns = 0;
    std::string _lastConverterError;
    bool _scopeProducedSamples = false;
    int64_t _lastPacketPosition = -1;   // file position of the last packet read
    int64_t _resyncPosition = -1;       // _lastPacketPosition when the end was last looked at again
    int64_t _skipThroughPosition = -1;  // after a resync: packets up to here were handed out already

    int32_t _bitrate = 0;
    bool _isHdr = false;
    int32_t _frameRate = 0;
    int32_t _width = 0;
    int32_t _height = 0;
    int32_t _pixelFormat = -1;
    VideoCodec _codec = VideoCodec::Automatic;
    bool _videoConverted = false;
    int64_t _fileSize = 0;
    int64_t _durationUs = 0;
    VideoFormat _format;
    std::vector<AudioTrack> _audioTracks;
};

}  // namespace Halyard::FFmpeg
