#include <Halyard/Platform/AV/CompressionSession.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/Threading.h>
#include <Halyard/Platform/AV/ColourConverter.h>
#include <Halyard/Platform/AV/NewestFrameHandoff.h>
#include <spdlog/spdlog.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace Halyard::Platform::AV {

int EncoderThreads();

namespace {

// Under a limit each of x264's slices gets its share of one frame's buffer, planned and held to
// on its own. Below about this many bytes a share cannot carry its part of a key frame, which is
// then left mostly grey, and the skipped blocks stay grey in the frames after (a desktop at work at
// 2560x1440 and 4 Mbit/s: luma PSNR 11.5 dB with four slices, 15.7 with one).
constexpr int64_t MinSliceBytes = 10'000;

// The encoder's slices: one per thread, and only as many as the limit leaves room for.
int SliceCount(const DataRateLimit& limit) {
    const int64_t threads = EncoderThreads();
    if (limit.Bytes <= 0) return static_cast<int>(threads);
    return static_cast<int>(std::clamp<int64_t>(limit.Bytes / MinSliceBytes, 1, threads));
}

const char* EncoderName(uint32_t codecType) {
    if (codecType == VideoCodecTypeH264) return "libx264";
    if (codecType == VideoCodecTypeHEVC) return "libx265";
    return nullptr;
}

// Needs at least one byte, which SplitAnnexB ensures by leaving out empty units. H.264 keeps the
// type in the low five bits: 0x67 & 0x1f is 7, a sequence parameter set. HEVC keeps it in bits 1
// to 6: 0x40 >> 1 is 32, a video parameter set.
bool IsParameterSet(uint32_t codecType, const uint8_t* nal) {
    if (codecType == VideoCodecTypeH264) {
        int type = nal[0] & 0x1f;
        return type == 7 || type == 8;
    }
    int type = (nal[0] >> 1) & 0x3f;
    return type == 32 || type == 33 || type == 34;
}

bool IsAccessUnitDelimiter(uint32_t codecType, const uint8_t* nal) {
    if (codecType == VideoCodecTypeH264) return (nal[0] & 0x1f) == 9;
    return ((nal[0] >> 1) & 0x3f) == 35;
}

// Splits an Annex-B byte stream into its NAL units (start codes and trailing zero bytes removed).
std::vector<std::pair<const uint8_t*, size_t>> SplitAnnexB(const uint8_t* data, size_t size) {
    std::vector<std::pair<const uint8_t*, size_t>> units;
    // SIZE_MAX means that no start code has been seen, so bytes before the first one are ignored.
    // For 00 00 00 01 67 42 00 00 01 68 the units are 67 42 and 68. Trimming zeros also removes
    // the extra leading zero of a four-byte start code that follows a unit. The results point into
    // data and are valid only as long as it is.
    size_t i = 0, start = SIZE_MAX;
    auto finish = [&](size_t end) {
        if (start == SIZE_MAX) return;
        while (end > start && data[end - 1] == 0) --end;
        if (end > start) units.emplace_back(data + start, end - start);
    };
    while (i + 3 <= size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            finish(i);
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    finish(size);
    return units;
}

// 4:2:0 video stores chroma at half size in both directions, so odd sizes are raised: 1079 becomes
// 1080, and 1080 stays.
int EvenUp(int v) { return v + (v & 1); }

constexpr int64_t MaxLimitBytes = int64_t{1} << 30;

struct Item {
    PixelBufferPtr image;
    SampleTime pts;
    void* sourceFrame = nullptr;
    FrameStageTimes times;
};

int FrameRateOf(const CompressionProperties& props) {
    return static_cast<int>(std::lround(std::clamp(props.ExpectedFrameRate.value_or(60.0), 1.0, 1000.0)));
}

// The limit as a VBV: a buffer of one window's bytes, refilled by as much every frame, so no frame
// takes more than its share of the link for long. libavcodec hands both on in kbit, so a tiny limit
// is kept at one kbit rather than rounded to none.
void SetRateLimit(AVCodecContext* c, const DataRateLimit& limit, int fps) {
    if (limit.Bytes <= 0) {
        c->rc_buffer_size = 0;
        c->rc_max_rate = 0;
        return;
    }
    int64_t bits = std::clamp<int64_t>(limit.Bytes * 8, 1000, INT_MAX);
    c->rc_buffer_size = static_cast<int>(bits);
    c->rc_max_rate = bits * fps;
}

// Opens libx264 / libx265 with the real-time settings: no B-frames, no look-ahead, zero-latency
// tuning, and threads that split a frame instead of keeping several in flight (x264 slices, x265
// wavefront rows with one frame thread), so a frame leaves the encoder before the next arrives.
AVCodecContext* OpenEncoder(uint32_t codecType, int width, int height, const CompressionProperties& props) {
    const AVCodec* codec = avcodec_find_encoder_by_name(EncoderName(codecType));
    if (!codec) return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return nullptr;
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    int fpsNum = FrameRateOf(props);
    c->time_base = AVRational{1, fpsNum};
    c->framerate = AVRational{fpsNum, 1};
    c->max_b_frames = 0;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    bool temporal = props.AllowTemporalCompression.value_or(true);
    int gop = -1;
    if (props.MaxKeyFrameInterval && *props.MaxKeyFrameInterval > 0) gop = *props.MaxKeyFrameInterval;
    if (props.MaxKeyFrameIntervalDuration && *props.MaxKeyFrameIntervalDuration > 0) {
        double frames = std::min(*props.MaxKeyFrameIntervalDuration * fpsNum, 1e6);
        int byDuration = std::max(1, static_cast<int>(frames));
        gop = gop > 0 ? std::min(gop, byDuration) : byDuration;
    }
    if (!temporal) gop = 1;
    if (gop > 0) c->gop_size = gop;
    // Capped quality: the encoder's own constant-quality control as long as the stream fits the
    // limit, a coarser picture only where it would not.
    const auto limit = props.DataRateLimits.value_or(DataRateLimit{});
    SetRateLimit(c, limit, fpsNum);
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "profile", "main", 0);
    if (codecType == VideoCodecTypeHEVC) {
        std::string params = "log-level=error:repeat-headers=1:bframes=0:rc-lookahead=0:frame-threads=1:wpp=1:pools=" +
                             std::to_string(EncoderThreads());
        av_opt_set(c->priv_data, "x265-params", params.c_str(), 0);
    } else {
        // libavcodec turns x264's sliced threads off unless slice threading alone is asked for.
        c->thread_type = FF_THREAD_SLICE;
        c->thread_count = SliceCount(limit);
        av_opt_set(c->priv_data, "x264-params",
                   "bframes=0:rc-lookahead=0:sync-lookahead=0:sliced-threads=1:repeat-headers=1:log=0", 0);
    }
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return nullptr;
    }
    return c;
}

struct EncoderState {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::unique_ptr<ColourConverter> converter;
    int64_t nextPts = 0;
    std::deque<std::pair<int64_t, Item>> inFlight;
    FormatDescriptionPtr format;
    bool failed = false;
    DataRateLimit limit;  // what the open encoder was given
    int fps = 60;

    ~EncoderState() {
        if (context) avcodec_free_context(&context);
        if (frame) av_frame_free(&frame);
        if (packet) av_packet_free(&packet);
    }
};

}  // namespace

// Four slices keep a 1080p frame within a few milliseconds; more threads only contend with
// capture and conversion (measured: 7 threads held fewer frames per second on a busy machine).
int EncoderThreads() {
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

struct CompressionSession::State {
    uint32_t _codecType;
    int _width, _height;
    OutputCallback _callback;
    std::mutex _mutex;
    bool _stopping = false;
    CompressionProperties _properties;
    std::unique_ptr<EncoderState> _impl;  // touched only on the output thread
    std::unique_ptr<NewestFrameHandoff<Item>> _handoff;

    CompressionProperties Properties() {
        std::lock_guard lock(_mutex);
        return _properties;
    }
    void EncodeOne(Item& item);
    void Deliver(void* sourceFrame, int32_t status, uint32_t flags, const SampleBufferPtr& sample);
    // A frame that is not encoded, reported as the encoder's own drop.
    void DeliverDropped(const Item& item);
};

int32_t CompressionSession::Create(int width, int height, uint32_t codecType, const EncoderSpecification&,
                                   OutputCallback callback, std::shared_ptr<CompressionSession>* session) {
    if (!session) return CompressionParameterErr;
    *session = nullptr;
    // Only the arguments and the presence of the encoder are checked here. If it later fails to
    // open, the frames report that through the callback.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || !callback) return CompressionParameterErr;
    const char* name = EncoderName(codecType);
    if (!name || !avcodec_find_encoder_by_name(name)) return CompressionCouldNotFindVideoEncoderErr;
    session->reset(new CompressionSession(width, height, codecType, std::move(callback)));
    return CompressionNoErr;
}

std::vector<uint32_t> CompressionSession::AvailableCodecTypes() {
    std::vector<uint32_t> types;
    for (uint32_t t : {VideoCodecTypeH264, VideoCodecTypeHEVC})
        if (avcodec_find_encoder_by_name(EncoderName(t))) types.push_back(t);
    return types;
}

double CompressionSession::MeasureRealTimeRate(uint32_t codecType, int width, int height, int frames,
                                               double stopBelow) {
    if (!EncoderName(codecType) || width <= 0 || height <= 0 || width > 8192 || height > 8192 || frames <= 0) return 0;
    width = EvenUp(width);
    height = EvenUp(height);
    CompressionProperties props;
    props.ExpectedFrameRate = 60.0;
    AVCodecContext* c = OpenEncoder(codecType, width, height, props);
    if (!c) return 0;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    double seconds = 0;
    int encoded = 0;
    if (av_frame_get_buffer(frame, 64) == 0) {
        for (int i = 0; i < frames; ++i) {
            av_frame_make_writable(frame);
            // A desktop-like picture: fine texture scrolling diagonally, with slowly changing colour.
            for (int y = 0; y < height; ++y) {
                uint8_t* row = frame->data[0] + static_cast<size_t>(y) * frame->linesize[0];
                for (int x = 0; x < width; ++x)
                    row[x] = static_cast<uint8_t>(((x + 6 * i) ^ (y + 4 * i)) * 3 + (((x >> 4) * (y >> 4)) & 31));
            }
            for (int p = 1; p < 3; ++p)
                for (int y = 0; y < height / 2; ++y)
                    std::memset(frame->data[p] + static_cast<size_t>(y) * frame->linesize[p],
                                static_cast<int>(96 + ((y + i * p * 3) & 63)), static_cast<size_t>(width / 2));
            frame->pts = i;
            auto start = std::chrono::steady_clock::now();
            if (avcodec_send_frame(c, frame) < 0) break;
            while (avcodec_receive_packet(c, packet) == 0) {
                encoded++;
                av_packet_unref(packet);
            }
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (stopBelow > 0 && seconds > frames / stopBelow) {
                frames = i + 1;  // too slow already: no need to go on
                break;
            }
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    // Real-time settings hand every frame back at once; one that did not is not keeping up.
    if (encoded < frames || seconds <= 0) return 0;
    return frames / seconds;
}

CompressionSession::CompressionSession(int width, int height, uint32_t codecType, OutputCallback callback)
    : _codecType(codecType),
      _requestedWidth(width),
      _requestedHeight(height),
      _width(EvenUp(width)),
      _height(EvenUp(height)),
      _state(std::make_shared<State>()) {
    auto& s = *_state;
    s._codecType = _codecType;
    s._width = _width;
    s._height = _height;
    s._callback = std::move(callback);
    s._impl = std::make_unique<EncoderState>();
    // The handlers hold the state weakly: the hand-off belongs to it.
    std::weak_ptr<State> weak = _state;
    s._handoff = std::make_unique<NewestFrameHandoff<Item>>(
        "vt-output",
        [weak](Item& item) {
            if (auto state = weak.lock()) {
                try {
                    state->EncodeOne(item);
                } catch (const std::exception& e) {
                    spdlog::error("compression session: output failed: {}", e.what());
                }
            }
        },
        [weak](Item& item) {
            // Replaced by a newer frame while it waited: reported as the encoder's own drop.
            if (auto state = weak.lock()) state->DeliverDropped(item);
        },
        // A replaced picture goes back to the capture pool at once, not after its report.
        [](Item& item) { item.image.reset(); });
}

uint64_t CompressionSession::FramesDropped() const { return _state->_handoff->Dropped(); }

CompressionSession::~CompressionSession() { Invalidate(); }

int32_t CompressionSession::PrepareToEncodeFrames() {
    std::lock_guard lock(_state->_mutex);
    if (_state->_stopping) return CompressionInvalidSessionErr;
    return CompressionNoErr;
}

int32_t CompressionSession::SetProperties(const CompressionProperties& p) {
    if (p.ProfileLevel) {
        const char* wanted =
            _codecType == VideoCodecTypeH264 ? ProfileLevelH264MainAutoLevel : ProfileLevelHEVCMainAutoLevel;
        if (*p.ProfileLevel != wanted) return CompressionPropertyNotSupportedErr;
    }
    for (auto* colour : {&p.YCbCrMatrix, &p.TransferFunction, &p.ColorPrimaries})
        if (*colour && **colour != ColorITU_R_709_2) return CompressionPropertyNotSupportedErr;
    if (p.ExpectedFrameRate && !(std::isfinite(*p.ExpectedFrameRate) && *p.ExpectedFrameRate > 0))
        return CompressionParameterErr;
    if (p.MaxKeyFrameInterval && *p.MaxKeyFrameInterval < 0) return CompressionParameterErr;
    if (p.DataRateLimits &&
        (p.DataRateLimits->Bytes < 0 || p.DataRateLimits->Bytes > MaxLimitBytes ||
         (p.DataRateLimits->Bytes > 0 && !(std::isfinite(p.DataRateLimits->Seconds) && p.DataRateLimits->Seconds > 0))))
        return CompressionParameterErr;
    std::lock_guard lock(_state->_mutex);
    if (_state->_stopping) return CompressionInvalidSessionErr;
    auto merge = [](auto& into, const auto& from) {
        if (from) into = from;
    };
    merge(_state->_properties.RealTime, p.RealTime);
    merge(_state->_properties.AllowFrameReordering, p.AllowFrameReordering);
    merge(_state->_properties.YCbCrMatrix, p.YCbCrMatrix);
    merge(_state->_properties.TransferFunction, p.TransferFunction);
    merge(_state->_properties.ColorPrimaries, p.ColorPrimaries);
    merge(_state->_properties.MaxKeyFrameIntervalDuration, p.MaxKeyFrameIntervalDuration);
    merge(_state->_properties.MaxKeyFrameInterval, p.MaxKeyFrameInterval);
    merge(_state->_properties.ExpectedFrameRate, p.ExpectedFrameRate);
    merge(_state->_properties.AllowTemporalCompression, p.AllowTemporalCompression);
    merge(_state->_properties.ProfileLevel, p.ProfileLevel);
    merge(_state->_properties.DataRateLimits, p.DataRateLimits);
    return CompressionNoErr;
}

CompressionProperties CompressionSession::Properties() const { return _state->Properties(); }

int32_t CompressionSession::EncodeFrame(const PixelBufferPtr& image, SampleTime pts, SampleTime, void* sourceFrame,
                                        uint32_t* infoFlags) {
    return EncodeCapturedFrame(image, pts, FrameStageTimes{}, sourceFrame, infoFlags);
}

int32_t CompressionSession::EncodeCapturedFrame(const PixelBufferPtr& image, SampleTime pts,
                                                const FrameStageTimes& times, void* sourceFrame, uint32_t* infoFlags) {
    if (infoFlags) *infoFlags = EncodeInfoAsynchronous;
    if (!image) return CompressionParameterErr;
    {
        std::lock_guard lock(_state->_mutex);
        if (_state->_stopping) return CompressionInvalidSessionErr;
    }
    Item item{image, pts, sourceFrame, times};
    if (!item.times.CaptureEnd) item.times.CaptureEnd = MonotonicNanoseconds();
    if (!_state->_handoff->Offer(std::move(item))) return CompressionInvalidSessionErr;
    return CompressionNoErr;
}

int32_t CompressionSession::CompleteFrames() {
    if (_state->_handoff->IsWorkerThread()) return CompressionParameterErr;
    if (!_state->_handoff->WaitIdle()) return CompressionInvalidSessionErr;
    std::lock_guard lock(_state->_mutex);
    return _state->_stopping ? CompressionInvalidSessionErr : CompressionNoErr;
}

void CompressionSession::Invalidate() {
    {
        std::lock_guard lock(_state->_mutex);
        _state->_stopping = true;
    }
    _state->_handoff->Dispose();
}

void CompressionSession::State::Deliver(void* sourceFrame, int32_t status, uint32_t flags,
                                        const SampleBufferPtr& sample) {
    {
        std::lock_guard lock(_mutex);
        if (_stopping) return;
    }
    _callback(sourceFrame, status, flags, sample);
}

void CompressionSession::State::DeliverDropped(const Item& item) {
    auto sample = std::make_shared<SampleBuffer>();
    sample->SetDataReady(false);
    sample->SetPresentationTimeStamp(item.pts);
    sample->StageTimes() = item.times;
    Deliver(item.sourceFrame, CompressionNoErr, EncodeInfoFrameDropped, sample);
}

void CompressionSession::State::EncodeOne(Item& item) {
    auto& s = *_impl;
    item.times.EncodeStart = MonotonicNanoseconds();
    if (s.failed) {
        Deliver(item.sourceFrame, CompressionVideoEncoderErr, 0, nullptr);
        return;
    }
    const auto properties = Properties();
    const auto limit = properties.DataRateLimits.value_or(DataRateLimit{});
    if (s.context && !(limit == s.limit)) {
        if (_codecType == VideoCodecTypeH264 && limit.Bytes > 0 && s.limit.Bytes > 0) {
            // libx264 reconfigures its rate control before the next frame: no key frame. Its
            // slices stay as they were opened.
            SetRateLimit(s.context, limit, s.fps);
            s.limit = limit;
        } else {
            // x265 through libavcodec takes no new rate, and x264 cannot turn its VBV on or off
            // while it runs: a fresh encoder, whose first frame is a key frame.
            avcodec_free_context(&s.context);
        }
    }
    if (!s.context) {
        s.context = OpenEncoder(_codecType, _width, _height, properties);
        s.limit = limit;
        s.fps = FrameRateOf(properties);
        if (!s.context) {
            spdlog::error("compression session: the encoder could not be opened");
            s.failed = true;
            Deliver(item.sourceFrame, CompressionVideoEncoderErr, 0, nullptr);
            return;
        }
        if (!s.frame) {
            s.frame = av_frame_alloc();
            s.frame->format = AV_PIX_FMT_YUV420P;
            s.frame->width = _width;
            s.frame->height = _height;
            av_frame_get_buffer(s.frame, 64);
            s.packet = av_packet_alloc();
            s.converter = std::make_unique<ColourConverter>();
        }
    }
    const auto& img = *item.image;
    av_frame_make_writable(s.frame);
    PlanarPicture out;
    for (int i = 0; i < 3; ++i) {
        out.Planes[i] = s.frame->data[i];
        out.Strides[i] = s.frame->linesize[i];
    }
    out.Width = _width;
    out.Height = _height;
    // A picture the grabber still writes is converted band by band behind it.
    std::function<bool(int)> rowsReady;
    if (img.HandedOutUnfinished() && img.CompletedAt() == 0)
        rowsReady = [&img](int rows) { return img.WaitForRows(rows); };
    if (!s.converter->Convert(img.RawData(), img.BytesPerRow(), img.Width(), img.Height(), out, rowsReady)) {
        if (!img.WaitForRows(img.Height())) {
            // The grab itself failed (the screen changed under it): no picture, as when capture
            // gives none.
            DeliverDropped(item);
            return;
        }
        Deliver(item.sourceFrame, CompressionVideoEncoderErr, 0, nullptr);
        return;
    }
    item.times.Converted = MonotonicNanoseconds();
    // Capture and conversion overlapped: the capture stage ends with the grab's last row.
    if (auto done = img.CompletedAt()) item.times.CaptureComplete = std::max(item.times.CaptureStart, done);
    item.image.reset();  // back to the capture pool while the encoder works
    s.frame->pts = s.nextPts++;
    s.inFlight.emplace_back(s.frame->pts, item);
    if (avcodec_send_frame(s.context, s.frame) < 0) {
        s.inFlight.pop_back();
        Deliver(item.sourceFrame, CompressionVideoEncoderErr, 0, nullptr);
        return;
    }
    while (avcodec_receive_packet(s.context, s.packet) == 0) {
        Item source;
        source.pts = SampleTime::Invalid();
        while (!s.inFlight.empty() && s.inFlight.front().first <= s.packet->pts) {
            source = s.inFlight.front().second;
            s.inFlight.pop_front();
        }
        source.times.Encoded = MonotonicNanoseconds();
        std::vector<std::vector<uint8_t>> parameterSets;
        std::vector<uint8_t> units;
        units.reserve(static_cast<size_t>(s.packet->size) + 64);
        for (auto [nal, size] : SplitAnnexB(s.packet->data, static_cast<size_t>(s.packet->size))) {
            if (IsParameterSet(_codecType, nal)) {
                parameterSets.emplace_back(nal, nal + size);
            } else if (!IsAccessUnitDelimiter(_codecType, nal)) {
                uint32_t n = static_cast<uint32_t>(size);
                uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
                units.insert(units.end(), len, len + 4);
                units.insert(units.end(), nal, nal + size);
            }
        }
        if (!parameterSets.empty() && (!s.format || s.format->ParameterSets() != parameterSets))
            s.format = std::make_shared<FormatDescription>(_codecType, _width, _height, std::move(parameterSets), 4);
        bool key = (s.packet->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(s.packet);
        auto sample = std::make_shared<SampleBuffer>();
        sample->SetPresentationTimeStamp(source.pts);
        sample->StageTimes() = source.times;
        sample->SetFormatDescription(s.format);
        sample->SetDataBuffer(std::make_shared<BlockBuffer>(std::move(units)));
        SampleAttachments att;
        if (!key) att.NotSync = true;
        sample->SetSampleAttachments({att});
        Deliver(source.sourceFrame, CompressionNoErr, 0, sample);
    }
}

}  // namespace Halyard::Platform::AV
