/*
 * Encodes BGRA images to H.264 or HEVC through libavcodec on one worker thread per session.
 * EncodeFrame puts images in a bounded queue; Run takes them out in order, EncodeOne scales,
 * encodes and repackages them, and the callback receives each result on the worker thread. Session
 * and thread share one State, so the thread can outlive the session object. The encoder is opened
 * at the first image and takes its settings then, so properties must be set before that.
 * Invalidate, also called by the destructor, discards waiting items and ends the session for good.
 */
#include <Halyard/Platform/AV/CompressionSession.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cstring>

#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/Threading.h>
#include <spdlog/spdlog.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace Halyard::Platform::AV {

namespace {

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

// Owns the libav objects and frees them. The encoder sees only the running number nextPts as time;
// inFlight maps that number back to the caller's timestamp and source pointer.
struct EncoderState {
    const AVCodec* codec = nullptr;
    AVCodecContext* context = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int64_t nextPts = 0;
    std::deque<std::pair<int64_t, std::pair<SampleTime, void*>>> inFlight;
    FormatDescriptionPtr format;
    bool failed = false;

    ~EncoderState() {
        if (context) avcodec_free_context(&context);
        if (sws) sws_freeContext(sws);
        if (frame) av_frame_free(&frame);
        if (packet) av_packet_free(&packet);
    }
};

}  // namespace

// Shared by the session and its worker thread. The codec type, sizes and callback are written
// before the thread starts and are read without the lock afterwards, so they must not change
// later. The queue, the flags and the properties are guarded by _mutex.
struct CompressionSession::State {
    struct Item {
        PixelBufferPtr image;  // null: a dropped frame to report
        SampleTime pts;
        void* sourceFrame = nullptr;
    };
    uint32_t _codecType;
    int _width, _height;
    OutputCallback _callback;
    std::mutex _mutex;
    std::condition_variable _cv;
    std::condition_variable _idle;
    std::deque<Item> _items;
    // Counts only queued images, not drop markers and not the image being encoded.
    size_t _pendingImages = 0;
    bool _busy = false;
    bool _stopping = false;
    bool _prepared = false;
    CompressionProperties _properties;
    std::thread _thread;
    std::atomic<uint64_t> _dropped{0};
    std::unique_ptr<EncoderState> _impl;  // encoder state, touched only on the output thread

    CompressionProperties Properties() {
        std::lock_guard lock(_mutex);
        return _properties;
    }
    void Run();
    void EncodeOne(const Item& item);
    void Deliver(void* sourceFrame, int32_t status, uint32_t flags, const SampleBufferPtr& sample);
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

CompressionSession::CompressionSession(int width, int height, uint32_t codecType, OutputCallback callback)
    : _codecType(codecType), _requestedWidth(width), _requestedHeight(height), _width(EvenUp(width)),
      _height(EvenUp(height)), _state(std::make_shared<State>()) {
    auto& s = *_state;
    s._codecType = _codecType;
    s._width = _width;
    s._height = _height;
    s._callback = std::move(callback);
    s._impl = std::make_unique<EncoderState>();
    // Started last, when all the fields it reads are set. The lambda holds the state and not the
    // session, which may be destroyed first.
    s._thread = std::thread([state = _state] { state->Run(); });
}

uint64_t CompressionSession::FramesDropped() const { return _state->_dropped.load(); }

CompressionSession::~CompressionSession() { Invalidate(); }

int32_t CompressionSession::PrepareToEncodeFrames() {
    std::lock_guard lock(_state->_mutex);
    if (_state->_stopping) return CompressionInvalidSessionErr;
    _state->_prepared = true;
    return CompressionNoErr;
}

// All checks come before the first merge, so a refused call changes nothing. Fields left unset in
// p keep their earlier values. A MaxKeyFrameInterval of 0 is accepted and sets no limit in
// EncodeOne.
int32_t CompressionSession::SetProperties(const CompressionProperties& p) {
    if (p.ProfileLevel) {
        const char* wanted =
            _codecType == VideoCodecTypeH264 ? ProfileLevelH264MainAutoLevel : ProfileLevelHEVCMainAutoLevel;
        if (*p.ProfileLevel != wanted) return CompressionPropertyNotSupportedErr;
    }
    // EncodeOne converts and tags everything as BT.709, so other colour values are refused.
    for (auto* colour : {&p.YCbCrMatrix, &p.TransferFunction, &p.ColorPrimaries})
        if (*colour && **colour != ColorITU_R_709_2) return CompressionPropertyNotSupportedErr;
    if (p.ExpectedFrameRate && !(std::isfinite(*p.ExpectedFrameRate) && *p.ExpectedFrameRate > 0))
        return CompressionParameterErr;
    if (p.MaxKeyFrameInterval && *p.MaxKeyFrameInterval < 0) return CompressionParameterErr;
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
    return CompressionNoErr;
}

CompressionProperties CompressionSession::Properties() const {
    return _state->Properties();
}

int32_t CompressionSession::EncodeFrame(const PixelBufferPtr& image, SampleTime pts, SampleTime, void* sourceFrame,
                                        uint32_t* infoFlags) {
    if (infoFlags) *infoFlags = EncodeInfoAsynchronous;
    if (!image) return CompressionParameterErr;
    {
        std::lock_guard lock(_state->_mutex);
        if (_state->_stopping) return CompressionInvalidSessionErr;
        // A dropped frame still returns CompressionNoErr; callers learn of it from infoFlags. Its
        // marker holds no image and takes its place in the queue, so the callback reports it in
        // order. With 256 items queued no marker is added, and only the flag and the counter
        // record the drop.
        if (_state->_pendingImages >= MaxPendingFrames) {
            // Behind: report the drop in order with the frames around it; markers are tiny but bounded.
            _state->_dropped++;
            if (_state->_items.size() < 256) _state->_items.push_back(State::Item{nullptr, pts, sourceFrame});
            if (infoFlags) *infoFlags |= EncodeInfoFrameDropped;
        } else {
            _state->_items.push_back(State::Item{image, pts, sourceFrame});
            _state->_pendingImages++;
        }
    }
    _state->_cv.notify_one();
    return CompressionNoErr;
}

int32_t CompressionSession::CompleteFrames() {
    std::unique_lock lock(_state->_mutex);
    // On the worker thread this would wait for the very callback it is called from, so it is
    // refused.
    if (_state->_thread.get_id() == std::this_thread::get_id()) return CompressionParameterErr;
    Halyard::Core::ThreadPool::BlockingScope blocking;
    // Run removes an item before encoding it, so an empty queue alone does not mean that its
    // callback has finished.
    _state->_idle.wait(lock, [this] { return _state->_stopping || (_state->_items.empty() && !_state->_busy); });
    return _state->_stopping ? CompressionInvalidSessionErr : CompressionNoErr;
}

void CompressionSession::Invalidate() {
    {
        std::lock_guard lock(_state->_mutex);
        _state->_stopping = true;
        _state->_items.clear();
        _state->_pendingImages = 0;
    }
    _state->_cv.notify_all();
    _state->_idle.notify_all();
    // Moving the thread out under the lock leaves it to one caller to join; later calls find
    // nothing joinable and return. The lock must be released before the join, because Run and
    // Deliver need it to see _stopping and finish.
    std::unique_lock lock(_state->_mutex);
    if (!_state->_thread.joinable()) return;
    auto thread = std::move(_state->_thread);
    lock.unlock();
    if (thread.get_id() == std::this_thread::get_id()) {
        // Invalidated from inside the output callback: the pool finishes the join; the thread holds
        // the shared state until it ends.
        auto holder = std::make_shared<std::thread>(std::move(thread));
        Halyard::Core::ThreadPool::Post([holder] { holder->join(); });
    } else {
        thread.join();
    }
}

void CompressionSession::State::Run() {
    Halyard::Core::SetCurrentThreadName("vt-output");
    for (;;) {
        State::Item item;
        {
            std::unique_lock lock(_mutex);
            // Every finished item comes back here, even after an exception, so CompleteFrames is
            // not left waiting on a stale flag.
            _busy = false;
            if (_items.empty()) _idle.notify_all();
            _cv.wait(lock, [this] { return _stopping || !_items.empty(); });
            if (_stopping) return;
            item = std::move(_items.front());
            _items.pop_front();
            // The slot is freed when encoding starts, so MaxPendingFrames images can wait in
            // addition to the one in progress.
            if (item.image) _pendingImages--;
            _busy = true;
        }
        try {
            if (!item.image) {
                auto sample = std::make_shared<SampleBuffer>();
                sample->SetDataReady(false);
                sample->SetPresentationTimeStamp(item.pts);
                Deliver(item.sourceFrame, CompressionNoErr, EncodeInfoFrameDropped, sample);
            } else {
                EncodeOne(item);
            }
        } catch (const std::exception& e) {
            spdlog::error("compression session: output failed: {}", e.what());
        } catch (...) {
            spdlog::error("compression session: output failed");
        }
    }
}

void CompressionSession::State::Deliver(void* sourceFrame, int32_t status, uint32_t flags, const SampleBufferPtr& sample) {
    {
        // The lock covers only the check. The callback runs without it and may therefore call back
        // into the session, even Invalidate. If a stop comes between check and call, the join in
        // Invalidate waits for the callback to return.
        std::lock_guard lock(_mutex);
        if (_stopping) return;
    }
    _callback(sourceFrame, status, flags, sample);
}

void CompressionSession::State::EncodeOne(const Item& item) {
    auto& s = *_impl;
    // Must come before the context test: a failed open leaves a context behind that is not usable.
    // The failure is permanent for the session.
    if (s.failed) {
        Deliver(item.sourceFrame, CompressionVideoEncoderErr, 0, nullptr);
        return;
    }
    if (!s.context) {
        auto props = Properties();
        s.codec = avcodec_find_encoder_by_name(EncoderName(_codecType));
        s.context = avcodec_alloc_context3(s.codec);
        auto* c = s.context;
        c->width = _width;
        c->height = _height;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        double fps = props.ExpectedFrameRate.value_or(60.0);
        // Rounded to a whole rate, so 29.97 becomes 30. One time base tick is one frame, which
        // matches the running number used as pts below.
        int fpsNum = static_cast<int>(std::lround(std::clamp(fps, 1.0, 1000.0)));
        c->time_base = AVRational{1, fpsNum};
        c->framerate = AVRational{fpsNum, 1};
        c->max_b_frames = 0;  // real time, no reordering
        // H.264: as many threads as the encoder finds useful; with the zero-latency tuning x264
        // splits each frame into slices instead of keeping frames in flight, so this adds no
        // delay. (x265 given more threads keeps frames in flight, so it stays as it is.)
        if (_codecType != VideoCodecTypeHEVC) c->thread_count = 0;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->color_range = AVCOL_RANGE_MPEG;
        bool temporal = props.AllowTemporalCompression.value_or(true);
        // -1 keeps the encoder's default. The tighter limit wins: at 30 fps, an interval of 60
        // frames and a duration of 1 s give min(60, 30) = 30. A duration of 0.01 s gives 0.3
        // frames, raised to 1. The 1e6 cap keeps the cast to int in range.
        int gop = -1;
        if (props.MaxKeyFrameInterval && *props.MaxKeyFrameInterval > 0) gop = *props.MaxKeyFrameInterval;
        if (props.MaxKeyFrameIntervalDuration && *props.MaxKeyFrameIntervalDuration > 0) {
            double frames = std::min(*props.MaxKeyFrameIntervalDuration * fpsNum, 1e6);
            int byDuration = std::max(1, static_cast<int>(frames));
            gop = gop > 0 ? std::min(gop, byDuration) : byDuration;
        }
        if (!temporal) gop = 1;
        if (gop > 0) c->gop_size = gop;
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set(c->priv_data, "profile", "main", 0);
        // repeat-headers puts the parameter sets into the packets themselves, where the loop below
        // collects them for the format description.
        if (_codecType == VideoCodecTypeHEVC)
            av_opt_set(c->priv_data, "x265-params", "log-level=error:repeat-headers=1:bframes=0:rc-lookahead=0", 0);
        else
            av_opt_set(c->priv_data, "x264-params", "bframes=0:rc-lookahead=0:repeat-headers=1:log=0", 0);
        if (avcodec_open2(c, s.codec, nullptr) < 0) {
            spdlog::error("compression session: the encoder could not be opened");
            s.failed = true;
            Deliver(item.sourceFrame, CompressionVideoEncoderErr, 0, nullptr);
            return;
        }
        s.frame = av_frame_alloc();
        s.frame->format = AV_PIX_FMT_YUV420P;
        s.frame->width = _width;
        s.frame->height = _height;
        av_frame_get_buffer(s.frame, 32);
        s.packet = av_packet_alloc();
    }
    const auto& img = *item.image;
    // The context is reused while the sizes stay the same and rebuilt when the source size
    // changes; pictures are scaled to the fixed encoder size.
    s.sws = sws_getCachedContext(s.sws, img.Width(), img.Height(), AV_PIX_FMT_BGRA, _width, _height,
                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!s.sws) {
        Deliver(item.sourceFrame, CompressionVideoEncoderErr, 0, nullptr);
        return;
    }
    const int* coeffs = sws_getCoefficients(SWS_CS_ITU709);
    // Full-range RGB in, limited-range BT.709 out, to agree with the colour tags on the encoder.
    // The swscale default is BT.601, which would shift the colours. 1 << 16 is a factor of 1.0 for
    // contrast and saturation.
    sws_setColorspaceDetails(s.sws, coeffs, 1, coeffs, 0, 0, 1 << 16, 1 << 16);
    // The encoder may still hold a reference to the last frame's buffer, so this must precede the
    // scaling that overwrites it.
    av_frame_make_writable(s.frame);
    const uint8_t* src[4] = {img.Data(), nullptr, nullptr, nullptr};
    int srcStride[4] = {img.BytesPerRow(), 0, 0, 0};
    sws_scale(s.sws, src, srcStride, 0, img.Height(), s.frame->data, s.frame->linesize);
    s.frame->pts = s.nextPts++;
    s.inFlight.emplace_back(s.frame->pts, std::make_pair(item.pts, item.sourceFrame));
    if (avcodec_send_frame(s.context, s.frame) < 0) {
        // The encoder did not take this frame, so its entry must not be matched to a later packet.
        s.inFlight.pop_back();
        Deliver(item.sourceFrame, CompressionVideoEncoderErr, 0, nullptr);
        return;
    }
    while (avcodec_receive_packet(s.context, s.packet) == 0) {
        SampleTime pts = SampleTime::Invalid();
        void* source = nullptr;
        // Takes the entry for this packet and discards older ones: with 4 and 5 in flight, a
        // packet with pts 5 removes both and keeps the values of 5. This relies on output in pts
        // order, which holds without B-frames.
        while (!s.inFlight.empty() && s.inFlight.front().first <= s.packet->pts) {
            pts = s.inFlight.front().second.first;
            source = s.inFlight.front().second.second;
            s.inFlight.pop_front();
        }
        std::vector<std::vector<uint8_t>> parameterSets;
        std::vector<uint8_t> units;
        units.reserve(static_cast<size_t>(s.packet->size) + 64);
        for (auto [nal, size] : SplitAnnexB(s.packet->data, static_cast<size_t>(s.packet->size))) {
            if (IsParameterSet(_codecType, nal)) {
                parameterSets.emplace_back(nal, nal + size);
            } else if (!IsAccessUnitDelimiter(_codecType, nal)) {
                // Start codes are replaced by a four-byte big-endian length, so a unit of 300
                // bytes begins with 00 00 01 2C. The 4 passed to FormatDescription states this
                // prefix size.
                uint32_t n = static_cast<uint32_t>(size);
                uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
                units.insert(units.end(), len, len + 4);
                units.insert(units.end(), nal, nal + size);
            }
        }
        // Packets without new parameter sets keep the existing description, so samples share one
        // object until the sets change.
        if (!parameterSets.empty() && (!s.format || s.format->ParameterSets() != parameterSets))
            s.format = std::make_shared<FormatDescription>(_codecType, _width, _height, std::move(parameterSets), 4);
        bool key = (s.packet->flags & AV_PKT_FLAG_KEY) != 0;
        // The NAL pointers and the key flag come from the packet, so they must be used up before
        // this releases it.
        av_packet_unref(s.packet);
        auto sample = std::make_shared<SampleBuffer>();
        sample->SetPresentationTimeStamp(pts);
        sample->SetFormatDescription(s.format);
        sample->SetDataBuffer(std::make_shared<BlockBuffer>(std::move(units)));
        SampleAttachments att;
        if (!key) att.NotSync = true;
        sample->SetSampleAttachments({att});
        Deliver(source, CompressionNoErr, 0, sample);
    }
}

}  // namespace Halyard::Platform::AV
