#include <Halyard/Mac/Streamer/VideoCaptureDelegateBase.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Mobile/Shared/SharedMobileSettings.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Logger.h>
#include <spdlog/spdlog.h>

namespace Halyard::Mac::Streamer {

using namespace Platform::AV;
using Halyard::Mobile::Shared::SharedMobileSettings;
using Halyard::Streamer::Common::AppServices;
using Halyard::Streamer::Common::LogFor;

namespace {
const uint8_t StartCode4[4] = {0, 0, 0, 1};  // before every parameter set
const uint8_t StartCode3[3] = {0, 0, 1};     // before every slice unit
// Upper bound on the sets copied for one key frame, whatever count the format description reports.
constexpr size_t MaxParameterSets = 16;
constexpr const char* CaptureQueueLabel = "halyard.screen-capture";
}  // namespace

VideoCaptureDelegateBase::VideoCaptureDelegateBase(uint32_t codecType) : _codecType(codecType) {
    _parameterSets.reserve(2);
}

VideoCaptureDelegateBase::~VideoCaptureDelegateBase() { Dispose(); }

void VideoCaptureDelegateBase::Construct(const Kestrel::Slim::MonitorInfo& monitor,
                                         const std::shared_ptr<CaptureSession>& session, Size2 size, int fps) {
    EncoderSpecification specification;
    specification.EnableHardwareAcceleratedVideoEncoder = true;
    std::weak_ptr<VideoCaptureDelegateBase> weak = weak_from_this();
    CompressionSessionPtr compression;
    int32_t status = CompressionSession::Create(
        size.Width, size.Height, _codecType, specification,
        [weak](void* source, int32_t s, uint32_t flags, const SampleBufferPtr& sample) {
            // Held for the call: a handler may release the last other reference while it runs.
            if (auto self = weak.lock()) self->CompressionOutputCallback(source, s, flags, sample);
        },
        &compression);
    if (status != 0 || !compression)
        throw Core::InvalidOperationException("The compression session could not be created: " +
                                              std::to_string(status));
    Init(monitor, session, compression, size, fps);
    auto properties = Properties();
    _appliedBitrate = SharedMobileSettings::Default().DesktopBitrate.Get();
    properties.DataRateLimits = RateLimitFor(_appliedBitrate);
    status = compression->SetProperties(properties);
    if (status != 0)
        throw Core::InvalidOperationException("Could not set the compression properties: " + std::to_string(status));
}

void VideoCaptureDelegateBase::Init(const Kestrel::Slim::MonitorInfo& monitor,
                                    const std::shared_ptr<CaptureSession>& session,
                                    const CompressionSessionPtr& compression, Size2, int fps) {
    if (!session) throw Core::ArgumentException("captureSession");
    if (!compression) throw Core::ArgumentException("compressionSession");
    _disposed = false;
    if (_disposables) _disposables->Dispose();
    _disposables = std::make_shared<Core::CompositeDisposable>();
    compression->PrepareToEncodeFrames();
    _compressionSession = compression;
    _disposables->Add(compression);
    SetupScreenCaptureSession(monitor, session, fps, *_disposables);
    // What the encoder really encodes: the stand-in rounds odd sizes up to even, and the format
    // announced to the headset must match the stream.
    _frameSize = Size2(compression->EncodedWidth(), compression->EncodedHeight());
    if (auto helper = AppServices::VideoHelper) {
        std::weak_ptr<Platform::AV::ScreenInput> input = _screenInput;
        _cursorSubscription = helper->CursorVisibilityChanged().Subscribe(
            [input](const bool& visible) {
                if (auto i = input.lock()) i->SetCapturesCursor(visible);
            },
            [](std::exception_ptr error) {
                LogFor<VideoCaptureDelegateBase>()->Error(error, "Cursor visibility stream failed");
            });
    }
}

// Connects the screen input and the video output to the session and adds what it creates to the
// composite, which Dispose releases as one.
void VideoCaptureDelegateBase::SetupScreenCaptureSession(const Kestrel::Slim::MonitorInfo& monitor,
                                                         const std::shared_ptr<CaptureSession>& session, int fps,
                                                         Core::CompositeDisposable& composite) {
    // There is no point in asking for more frames than the display shows: 72 fps on a 60 Hz
    // monitor becomes 60. A frequency of 0 or less counts as unknown and leaves fps as it is; fps
    // 0 ends up as 1.
    int rate = monitor.DisplayFrequency > 0 ? std::min(fps, monitor.DisplayFrequency) : fps;
    rate = std::max(rate, 1);  // a time of 1/0 means nothing
    _estimatedFrameRate = rate;
    _screenInput = std::make_shared<Platform::AV::ScreenInput>(static_cast<DisplayID>(monitor.ContextID));
    _screenInput->SetMinFrameDuration(SampleTime{1, rate, true});
    _screenInput->SetCapturesCursor(AppServices::VideoHelper ? AppServices::VideoHelper->CursorVisibility() : true);
    _screenInput->SetCapturesMouseClicks(true);
    _screenInput->SetRemovesDuplicateFrames(false);  // a steady frame rate, also on a still screen
    composite.Add(_screenInput);
    if (session->CanAddInput(_screenInput)) session->AddInput(_screenInput);
    auto queue = std::make_shared<DispatchQueue>(CaptureQueueLabel);
    composite.Add(queue);
    _videoOutput = std::make_shared<VideoDataOutput>();
    composite.Add(_videoOutput);
    _videoOutput->SetPixelFormat(GetSupportedPixelFormat());
    _videoOutput->SetSampleBufferDelegate(this, queue);
    if (session->CanAddOutput(_videoOutput)) session->AddOutput(_videoOutput);
}

void VideoCaptureDelegateBase::DidOutputSampleBuffer(CaptureOutput*, const SampleBufferPtr& sample) {
    if (_disposed || !sample || !sample->IsValid()) return;
    const auto& image = sample->GetImageBuffer();
    if (!image) return;
    auto compression = _compressionSession;
    if (!compression) return;
    FollowDesktopBitrate(*compression);
    // The capture time stamp goes through the encoder unchanged and becomes the frame's Timestamp.
    compression->EncodeCapturedFrame(image, sample->PresentationTimeStamp(), sample->StageTimes(), nullptr, nullptr);
}

DataRateLimit VideoCaptureDelegateBase::RateLimitFor(int32_t bitsPerSecond) const {
    // The headset's bitrate over one frame interval: no frame may burst far past what the link
    // carries in its time. 0 (not derived yet) leaves the encoder's own rate control alone.
    if (bitsPerSecond <= 0) return {};
    int rate = std::max(_estimatedFrameRate, 1);
    return {std::max<int64_t>(1, static_cast<int64_t>(bitsPerSecond) / 8 / rate), 1.0 / rate};
}

void VideoCaptureDelegateBase::FollowDesktopBitrate(Platform::AV::CompressionSession& compression) {
    // Derived anew when the headset measures its link or the user moves the slider, without a
    // notification: read once a frame (a relaxed load) and handed on when it changed.
    int32_t bitrate = SharedMobileSettings::Default().DesktopBitrate.Get();
    if (bitrate == _appliedBitrate) return;
    CompressionProperties change;
    change.DataRateLimits = RateLimitFor(bitrate);
    if (compression.SetProperties(change) == 0) {
        _appliedBitrate = bitrate;
        LogFor<VideoCaptureDelegateBase>()->Information("Desktop bitrate now " + std::to_string(bitrate) + " bit/s");
    }
}

void VideoCaptureDelegateBase::CompressionOutputCallback(void*, int32_t status, uint32_t infoFlags,
                                                         const SampleBufferPtr& sample) {
    if (_disposed) return;
    if (!sample) {
        LogFor<VideoCaptureDelegateBase>()->Error("The encoder delivered no sample");
        return;
    }
    if (infoFlags == EncodeInfoFrameDropped) return;  // counted by the session's hand-off
    if (status != 0 || !sample->DataIsReady()) {
        _stages.CountDrop(FrameStageStats::EncoderFailed);
        return;
    }
    _outputThread = std::this_thread::get_id();
    _callbackStart = MonotonicNanoseconds();
    _published = false;
    _stages.RecordEncoded(sample->StageTimes());
    int32_t index = _frameCounter++;  // used up even when the conversion drops the frame
    CopyToAnnexB(sample, index);
    if (!_published) _stages.CountDrop(FrameStageStats::ConversionFailed);
    _outputThread = std::thread::id{};
}

// The marker is negative: a sample without NotSync is a key frame, and only an explicit true makes
// it a dependent one. With no attachments at all the answer is no, so no parameter sets are added.
bool VideoCaptureDelegateBase::IsKeyFrame(SampleBuffer& sample) {
    auto* attachments = sample.GetSampleAttachmentsArray(true);
    if (!attachments || attachments->empty()) return false;
    return !(*attachments)[0].NotSync.value_or(false);
}

// Rebuilds one encoded sample in _frameBuffer: first the parameter sets for a key frame, then the
// slice units. The position is passed by reference through both steps and ends as the frame's
// length. A sample that cannot be converted is dropped, which leaves a gap in the frame indices.
void VideoCaptureDelegateBase::CopyToAnnexB(const SampleBufferPtr& sample, int32_t index) {
    const auto& format = sample->GetFormatDescription();
    const auto& block = sample->GetDataBuffer();
    if (!block) {
        spdlog::warn("video capture: encoded sample without data");
        return;
    }
    if (!format) return;
    size_t count = 0;
    int lengthFieldSize = 0;
    int32_t status = 0;
    // Set 0 is requested only for the set count and the size of the length fields; its bytes are
    // ignored here.
    GetParameterSet(*format, 0, &count, &lengthFieldSize, &status);
    // For this one status the method goes on with two sets and four-byte length fields; other
    // errors drop the frame.
    if (status == FormatDescriptionErrorInvalidParameter) {
        count = 2;
        lengthFieldSize = 4;
    } else if (status != 0) {
        spdlog::warn("video capture: parameter sets unavailable, status {}", status);
        return;
    }
    // A decoder can join the stream only at a key frame and needs the parameter sets to do so, so
    // they are repeated before each one.
    bool key = IsKeyFrame(*sample);
    size_t setsSize = key ? GetParameterSets(std::min(count, MaxParameterSets), *format) : 0;
    // Summed in 64 bits, because EnsureCapacity takes an int and the limit must be checked before
    // the cast. With four-byte length fields this is enough, as each shrinks to a three-byte start
    // code.
    uint64_t needed = static_cast<uint64_t>(setsSize) + block->DataLength();
    if (needed > INT_MAX) return;
    _frameBuffer.EnsureCapacity(static_cast<int>(needed));
    size_t position = 0;
    if (key) CopyParameterSets(position);
    CopyBufferData(sample, index, *block, lengthFieldSize, position);
}

// Fills _parameterSets and returns the bytes CopyParameterSets will write, start codes included:
// sets of 25 and 4 bytes give 29 + 8 = 37. The two must stay in step, since the buffer is sized
// from this result. The first unavailable set ends the loop; those before it are kept.
size_t VideoCaptureDelegateBase::GetParameterSets(size_t count, const FormatDescription& format) {
    _parameterSets.clear();
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t ignoredCount = 0;
        int ignoredLength = 0;
        int32_t status = 0;
        auto set = GetParameterSet(format, i, &ignoredCount, &ignoredLength, &status);
        if (status != 0) {
            spdlog::warn("video capture: parameter set {} unavailable, status {}", i, status);
            break;
        }
        total += 4 + set.size();
        _parameterSets.push_back(std::move(set));
    }
    return total;
}

// Does no bounds check of its own: CopyToAnnexB must have reserved the size returned by
// GetParameterSets.
void VideoCaptureDelegateBase::CopyParameterSets(size_t& position) {
    for (const auto& set : _parameterSets) {
        uint8_t* out = _frameBuffer.DataPtr();
        std::memcpy(out + position, StartCode4, 4);
        position += 4;
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!set.empty()) std::memcpy(out + position, set.data(), set.size());
        position += set.size();
    }
}

void VideoCaptureDelegateBase::CopyBufferData(const SampleBufferPtr& sample, int32_t index, const BlockBuffer& block,
                                              int lengthFieldSize, size_t& position) {
    BlockBufferPtr contiguous;
    const BlockBuffer* source = &block;
    if (!block.IsRangeContiguous(0, 0)) {
        int32_t status =
            BlockBuffer::CreateContiguous(block, 0, block.DataLength(), BlockBufferAssureMemoryNowFlag, &contiguous);
        if (status != 0) {
            spdlog::warn("video capture: contiguous copy failed, status {}", status);
            return;
        }
        source = contiguous.get();
    }
    const uint8_t* data = nullptr;
    size_t atOffset = 0, total = 0;
    if (source->GetDataPointer(0, &atOffset, &total, &data) != 0 || !data) return;
    if (CopyNalsToAnnexB(data, lengthFieldSize, std::min(atOffset, total), _frameBuffer, position))
        NotifyNewFrame(_frameBuffer.DataPtr(), position, index, sample->PresentationTimeStamp().Value);
    // The contiguous copy is released here; nothing keeps the sample's own block.
}

// Turns length-prefixed units into units led by a start code, appended at position. With four-byte
// fields, 00 00 00 02 65 88 becomes 00 00 01 65 88 and position moves by 5. On false, units copied
// so far stay in the buffer and position stays advanced, so the caller must discard the frame.
bool VideoCaptureDelegateBase::CopyNalsToAnnexB(const uint8_t* data, int lengthFieldSize, size_t length,
                                                Core::PinnedBuffer& buffer, size_t& position) {
    if (lengthFieldSize != 1 && lengthFieldSize != 2 && lengthFieldSize != 4) {
        spdlog::warn("video capture: unsupported NAL length field size {}", lengthFieldSize);
        return false;
    }
    auto fieldSize = static_cast<size_t>(lengthFieldSize);
    size_t offset = 0;
    // The strict comparison requires at least one byte after the length field; a shorter tail is
    // ignored and the result is still true.
    while (offset + fieldSize < length) {
        uint64_t unit = 0;
        // Length fields are big-endian: 00 00 01 2C gives 300.
        for (size_t i = 0; i < fieldSize; ++i) unit = (unit << 8) | data[offset + i];
        offset += fieldSize;
        if (unit == 0 || unit > length - offset) return false;  // malformed or truncated: end of the walk
        // Short length fields grow the output beyond the input: make room before every unit.
        uint64_t end = static_cast<uint64_t>(position) + 3 + unit;
        // With a one-byte field a five-byte unit takes 6 bytes of input but 8 of output, so the
        // caller's estimate can be too small.
        if (end > INT_MAX) return false;
        buffer.EnsureCapacity(static_cast<int>(end));
        // Fetched anew for each unit, since growing the buffer may move it.
        uint8_t* out = buffer.DataPtr();
        std::memcpy(out + position, StartCode3, 3);
        std::memcpy(out + position + 3, data + offset, unit);
        position += 3 + unit;
        offset += unit;
    }
    return true;
}

void VideoCaptureDelegateBase::NotifyNewFrame(const uint8_t* data, size_t length, int32_t index, int64_t timestamp) {
    Networking::FrameMetadataV2 metadata(timestamp, index, Networking::StreamingSource::Desktop, 0, 0, 0, false);
    metadata.DataLength = static_cast<int32_t>(length);
    _published = true;
    int64_t handed = MonotonicNanoseconds();
    if (_callbackStart) _stages.Record(FrameStageStats::AnnexBPublish, handed - _callbackStart);
    // Subscribers write the frame to the channel before this returns.
    _frameData.OnNext(CapturedFrame{&metadata, data});
    int64_t written = MonotonicNanoseconds();
    _stages.Record(FrameStageStats::ChannelWrite, written - handed);
    if (timestamp > 0) _stages.Record(FrameStageStats::CaptureToPublish, written - timestamp);
    // The figures of a long session now and then, worked out away from the frame path.
    if (written - _lastSummary > SummaryInterval) {
        bool first = _lastSummary == 0;
        _lastSummary = written;
        if (!first) {
            std::weak_ptr<VideoCaptureDelegateBase> weak = weak_from_this();
            Core::ThreadPool::Post([weak] {
                if (auto self = weak.lock(); self && !self->_disposed)
                    LogFor<VideoCaptureDelegateBase>()->Information("Video stages over the last frames: " +
                                                                    self->Stages().Summary());
            });
        }
    }
}

const FrameStageStats& VideoCaptureDelegateBase::Stages() {
    if (auto output = _videoOutput) _stages.SetDropTotal(FrameStageStats::CaptureQueueBusy, output->Dropped());
    if (auto compression = _compressionSession)
        _stages.SetDropTotal(FrameStageStats::ReplacedWhileWaiting, compression->FramesDropped());
    return _stages;
}

void VideoCaptureDelegateBase::Dispose() {
    // A second Dispose (say from a FrameData handler while another thread disposes) returns at once.
    if (_disposeStarted.exchange(true)) return;
    _disposed = true;
    if (_stages.Of(FrameStageStats::CaptureToPublish).Frames > 0)
        LogFor<VideoCaptureDelegateBase>()->Information("Video stages over the last frames: " + Stages().Summary());
    if (_cursorSubscription) {
        _cursorSubscription->Dispose();
        _cursorSubscription.reset();
    }
    // Capture delivery first (waits for a frame being handed to the encoder), then the encoder's
    // output thread (joined unless this is it), and only then what they use.
    if (_videoOutput) _videoOutput->SetSampleBufferDelegate(nullptr, nullptr);
    if (_disposables) {
        _disposables->Dispose();
        _disposables.reset();
    }
    _frameData.Dispose();
    // On the output thread a handler may still hold the pointer: the buffer then goes with the object.
    if (_outputThread.load() != std::this_thread::get_id()) _frameBuffer.Dispose();
}

// ---- codecs

std::shared_ptr<H264VideoCapturingDelegate> H264VideoCapturingDelegate::Create(
    const Kestrel::Slim::MonitorInfo& monitor, const std::shared_ptr<CaptureSession>& session, Size2 size, int fps) {
    // Two steps, because Construct needs both the finished derived object and its shared owner.
    auto d = std::make_shared<H264VideoCapturingDelegate>();
    d->Construct(monitor, session, size, fps);
    return d;
}

// Copies the set out, so the result does not depend on how long the format description lives.
// Count and length field size are filled in by the same call, which CopyToAnnexB uses with index
// 0. On failure the vector is empty and status tells why.
std::vector<uint8_t> H264VideoCapturingDelegate::GetParameterSet(const FormatDescription& format, size_t index,
                                                                 size_t* count, int* nalLengthFieldSize,
                                                                 int32_t* status) const {
    const uint8_t* data = nullptr;
    size_t size = 0;
    *status = format.GetH264ParameterSetAtIndex(index, &data, &size, count, nalLengthFieldSize);
    return *status == 0 && data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
}

CompressionProperties H264VideoCapturingDelegate::Properties() const {
    CompressionProperties p;
    p.RealTime = true;
    // Without reordering, frames leave the encoder in capture order and none has to wait for a
    // later one.
    p.AllowFrameReordering = false;
    p.YCbCrMatrix = ColorITU_R_709_2;
    p.TransferFunction = ColorITU_R_709_2;
    p.ColorPrimaries = ColorITU_R_709_2;
    p.MaxKeyFrameIntervalDuration = 240.0;
    // Both key frame limits apply, and the one reached first wins. At 60 frames per second 240
    // frames pass in 4 seconds, long before the 240 seconds above.
    p.MaxKeyFrameInterval = 240;
    p.ExpectedFrameRate = 60.0;
    p.AllowTemporalCompression = true;
    p.ProfileLevel = ProfileLevelH264MainAutoLevel;
    return p;
}

std::shared_ptr<HECVVideoCapturingDelegate> HECVVideoCapturingDelegate::Create(
    const Kestrel::Slim::MonitorInfo& monitor, const std::shared_ptr<CaptureSession>& session, Size2 size, int fps) {
    auto d = std::make_shared<HECVVideoCapturingDelegate>();
    d->Construct(monitor, session, size, fps);
    return d;
}

// Same contract as the H.264 version, so the base class can walk the sets without knowing the
// codec.
std::vector<uint8_t> HECVVideoCapturingDelegate::GetParameterSet(const FormatDescription& format, size_t index,
                                                                 size_t* count, int* nalLengthFieldSize,
                                                                 int32_t* status) const {
    const uint8_t* data = nullptr;
    size_t size = 0;
    *status = format.GetHEVCParameterSetAtIndex(index, &data, &size, count, nalLengthFieldSize);
    return *status == 0 && data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
}

// Sets no key frame interval, unlike H.264, so the spacing is left to the encoder.
CompressionProperties HECVVideoCapturingDelegate::Properties() const {
    CompressionProperties p;
    p.RealTime = true;
    p.AllowFrameReordering = false;
    p.YCbCrMatrix = ColorITU_R_709_2;
    p.TransferFunction = ColorITU_R_709_2;
    p.ColorPrimaries = ColorITU_R_709_2;
    p.ExpectedFrameRate = 60.0;
    p.AllowTemporalCompression = true;
    p.ProfileLevel = ProfileLevelHEVCMainAutoLevel;
    return p;
}

}  // namespace Halyard::Mac::Streamer
