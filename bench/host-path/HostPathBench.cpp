// The host processing path at 1920x1080, 60 fps: capture from the X display, colour conversion and
// encoding, Annex-B and publishing, per stage as p50/p99 and as capture-to-publish latency; beside
// it, bare conversion plus encoding of the same frames (the limit), and the CPU time per frame of
// ffmpeg's x11grab + libx264 pipeline on the same display.
//
// Needs an X display with a 1920x1080 monitor at 0,0 (scripts/with-services provides one).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Halyard/Mac/Streamer/SystemCapture.h>
#include <Halyard/Mac/Streamer/VideoCaptureDelegateBase.h>
#include <Halyard/Mac/Streamer/VideoHelper.h>
#include <Halyard/Networking/AudioCodec.h>
#include <Halyard/Networking/VideoCodec.h>
#include <Halyard/Platform/AV/ColourConverter.h>
#include <Halyard/Platform/AV/CompressionSession.h>
#include <Halyard/Platform/AV/FrameStageStats.h>
#include <Halyard/Platform/AV/ScreenSource.h>

#include <libyuv/convert_from_argb.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

using namespace Halyard::Mac::Streamer;
using namespace Halyard::Platform::AV;
using Clock = std::chrono::steady_clock;
using Halyard::Networking::AudioCodec;
using Halyard::Networking::VideoCodec;

namespace {

// Each benchmark runs its own timing loop inside a single library iteration and reports
// percentiles as counters, because one total time would hide the spread. A painter thread keeps
// the display changing while frames are captured, either live through a capture session or
// beforehand into a list that later loops replay. The medians of the first three benchmarks go
// into a shared table indexed by the codec argument, and a later benchmark divides two of them.
// That makes registration order matter: the ratio is meaningful only after the benchmarks that
// fill the table have run for the same codec.
constexpr int Width = 1920, Height = 1080, Fps = 60;
constexpr auto RunTime = std::chrono::seconds(5);

// Takes the vector by value, so sorting leaves the caller's samples in arrival order. The index is
// rounded to the nearest rank: for 5 values, p = 0.5 gives 2.5, cut to index 2, and p = 0.99 gives
// 4.46, cut to index 4. An empty input yields 0.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// Adds user and system time; 1 s plus 250000 us comes out as 1.25. With RUSAGE_SELF it covers
// every thread of the process, the painter's included.
double CpuSeconds(int who) {
    rusage r{};
    getrusage(who, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Keeps the first monitor changing: moving bands of colour, repainted at about 60 Hz.
class Painter {
public:
    Painter() {
        _c = xcb_connect(nullptr, nullptr);
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        _window = xcb_generate_id(_c);
        // The values must follow the order of the mask bits, lowest first: 0 is the background
        // pixel, 1 turns on override-redirect, which keeps a window manager from moving or framing
        // the window.
        uint32_t values[] = {0, 1};
        xcb_create_window(_c, XCB_COPY_FROM_PARENT, _window, screen->root, 0, 0, Width, Height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(_c, _window);
        _gc = xcb_generate_id(_c);
        xcb_create_gc(_c, _gc, _window, 0, nullptr);
        // xcb only queues requests, so without the flush the window might not be mapped yet when
        // the thread starts drawing.
        xcb_flush(_c);
        _thread = std::thread([this] { Run(); });
    }
    ~Painter() {
        // The thread uses the connection, window and graphics context, so it has to be stopped and
        // joined before any of them is released.
        _stop = true;
        _thread.join();
        xcb_destroy_window(_c, _window);
        xcb_flush(_c);
        xcb_disconnect(_c);
    }

private:
    void Run() {
        int t = 0;
        auto next = Clock::now();
        while (!_stop) {
            for (int band = 0; band < 16; ++band) {
                // Three bytes packed as 0xRRGGBB, each wrapping at 256 by its mask. Band 3 at t =
                // 10 gives 78, 130 and 50, that is 0x4E8232. The different factors of t make every
                // channel change at its own speed.
                uint32_t colour = ((band * 16 + t * 3) & 0xff) << 16 | ((band * 40 + t) & 0xff) << 8 | ((t * 5) & 0xff);
                xcb_change_gc(_c, _gc, XCB_GC_FOREGROUND, &colour);
                // Sixteen bands of 120 pixels add up to the full width and move 7 pixels a step.
                // Band 15 at t = 20 would start at 1940 and wraps to 20, so x stays below 1920 and
                // fits int16_t.
                xcb_rectangle_t r{static_cast<int16_t>((band * 120 + t * 7) % Width), 0, 120, Height};
                xcb_poly_fill_rectangle(_c, _window, _gc, 1, &r);
            }
            xcb_flush(_c);
            // The reply arrives only after the server has handled the requests before it, so this
            // round trip keeps the painter from queueing drawing faster than the server can do it.
            // xcb allocates the reply with malloc, hence free.
            free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
            ++t;
            // Steps an absolute deadline instead of sleeping a fixed time, so the time spent
            // drawing does not add up and slow the rate.
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
    }
    xcb_connection_t* _c;
    xcb_window_t _window;
    xcb_gcontext_t _gc;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// The painter lives only as long as this call, so callers later work on the stored frames without
// its load on the machine.
std::vector<PixelBufferPtr> GrabFrames(int n) {
    Painter painter;
    auto source = CreateX11ScreenSource();
    std::vector<PixelBufferPtr> frames;
    for (int i = 0; i < n; ++i) {
        frames.push_back(source->Capture({0, 0, Width, Height}, true));
        // Gives the painter time to move on, so that neighbouring frames differ; 60 frames
        // therefore take about a second or more to gather.
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return frames;
}

struct Results {
    // Medians in milliseconds, indexed by the benchmark argument itself. The arguments are 1 and
    // 2, so three slots are needed and slot 0 stays at zero. A zero elsewhere means that no median
    // was stored.
    double bare = 0, annexB = 0, publish = 0;
} results[3];

// The machine's load, printed beside the figures: the others' builds and tests share it.
std::string Load() {
    std::ifstream in("/proc/loadavg");
    // The first three fields are the averages over 1, 5 and 15 minutes; the rest of the line is
    // not read.
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// On false the benchmark is already marked as failed, and the caller has to return at once, before
// its setup touches the display.
bool HaveDisplay(benchmark::State& state) {
    if (std::getenv("DISPLAY")) return true;
    state.SkipWithError("no DISPLAY");
    return false;
}

// The argument is the enum's numeric value, not a position in a list, and the same number selects
// the slot in results.
VideoCodec CodecOf(const benchmark::State& state) { return static_cast<VideoCodec>(state.range(0)); }

void BM_HostPath(benchmark::State& state) {
    if (!HaveDisplay(state)) return;
    auto codec = CodecOf(state);
    // Must come before the helper is built, since the helper is handed the default display system.
    IDisplaySystem::SetDefault(CreateRandrDisplaySystem());
    VideoHelper helper(IDisplaySystem::Default());
    auto monitor = helper.GetAvailableMonitors().at(0);
    Painter painter;
    // Guards latencies and bytes, which the frame handler fills while this thread sleeps or reads
    // them.
    std::mutex mutex;
    std::vector<double> latencies;
    size_t bytes = 0;
    for (auto _ : state) {
        SystemCapture capture;
        auto session = capture.SetCaptureSession(*monitor, codec, AudioCodec::None, {Width, Height}, Fps);
        auto sub = session->Video()->FrameData().Subscribe([&](const VideoCaptureDelegateBase::CapturedFrame& f) {
            // The clock is read before the lock is taken, so waiting for the mutex is not counted
            // as latency. The subtraction needs both times in nanoseconds on the same clock.
            double ms = (MonotonicNanoseconds() - f.Metadata->Timestamp) / 1e6;
            std::lock_guard lock(mutex);
            latencies.push_back(ms);
            bytes += static_cast<size_t>(f.Metadata->DataLength);
        });
        double cpuBefore = CpuSeconds(RUSAGE_SELF);
        auto start = Clock::now();
        session->StartCapture();
        std::this_thread::sleep_for(RunTime);
        // The stage figures belong to the concrete base class, not to what Video() returns. If the
        // cast gives null, the stage counters are left out and the publish median keeps its old
        // value.
        auto* delegate = dynamic_cast<VideoCaptureDelegateBase*>(session->Video().get());
        if (delegate) {
            const auto& stages = delegate->Stages();
            for (int st = 0; st < FrameStageStats::StageCount; ++st) {
                auto f = stages.Of(static_cast<FrameStageStats::Stage>(st));
                std::string name = FrameStageStats::StageName(static_cast<FrameStageStats::Stage>(st));
                // Turns a stage name into a plain counter key: "a-b c" becomes "a_b_c".
                for (auto& ch : name)
                    if (ch == ' ' || ch == '-') ch = '_';
                state.counters["stage_" + name + "_p50_ms"] = f.P50Ms;
                state.counters["stage_" + name + "_p99_ms"] = f.P99Ms;
            }
            for (int r = 0; r < FrameStageStats::DropReasonCount; ++r)
                state.counters["dropped_" + std::to_string(r)] =
                    static_cast<double>(stages.Dropped(static_cast<FrameStageStats::DropReason>(r)));
            std::printf("%s (load %s): %s\n", codec == VideoCodec::H264 ? "H.264" : "HEVC", Load().c_str(),
                        stages.Summary().c_str());
            // Takes the stage statistics' own median, not the one computed from latencies below;
            // this is the numerator of the ratio in BM_Overhead.
            results[state.range(0)].publish = stages.Of(FrameStageStats::CaptureToPublish).P50Ms;
        }
        session->Dispose();
        // Both readings come after Dispose, so wall time and CPU time include stopping the session
        // as well as the run itself.
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
        std::lock_guard lock(mutex);
        state.counters["fps"] = latencies.size() / seconds;
        state.counters["latency_p50_ms"] = Percentile(latencies, 0.5);
        state.counters["latency_p99_ms"] = Percentile(latencies, 0.99);
        // CPU seconds of the whole process shared out over the frames received: 1.5 s over 300
        // frames is 5 ms each. With no frames the value is 0 instead of a division by zero.
        state.counters["cpu_ms_per_frame"] = latencies.empty() ? 0 : cpu * 1000 / latencies.size();
        state.counters["kbytes_per_frame"] = latencies.empty() ? 0 : bytes / 1024.0 / latencies.size();
    }
    IDisplaySystem::SetDefault(nullptr);
}

// The limit: the same kind of frames converted and encoded with nothing around them, at the
// session's pace (a loop without pauses keeps caches and clocks warmer than 60 frames a second can).
void BM_BareConvertEncode(benchmark::State& state) {
    if (!HaveDisplay(state)) return;
    // All frames are captured before the timed loop, so neither capture nor painting is part of
    // these figures.
    auto frames = GrabFrames(60);
    const bool h264 = CodecOf(state) == VideoCodec::H264;
    const AVCodec* codec = avcodec_find_encoder_by_name(h264 ? "libx264" : "libx265");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = Width;
    c->height = Height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, which is why pts below simply counts up by one.
    c->time_base = {1, Fps};
    c->framerate = {Fps, 1};
    c->max_b_frames = 0;
    // The session's own real-time settings: the limit of the same work with nothing around it.
    int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
    // Private options have to be set before avcodec_open2, which reads them when it creates the
    // encoder.
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    if (h264) {
        // Slice threads share the work of one picture. Frame threads would hold several pictures
        // at once and so delay each packet.
        c->thread_type = FF_THREAD_SLICE;
        c->thread_count = threads;
        av_opt_set(c->priv_data, "x264-params", "bframes=0:rc-lookahead=0:sync-lookahead=0:sliced-threads=1:log=0", 0);
    } else {
        // x265 runs its own thread pool, so the thread limit goes in through pools. A single frame
        // thread keeps pictures from overlapping, and wpp spreads the rows of one picture over the
        // pool.
        std::string params =
            "log-level=error:bframes=0:rc-lookahead=0:frame-threads=1:wpp=1:pools=" + std::to_string(threads);
        av_opt_set(c->priv_data, "x265-params", params.c_str(), 0);
    }
    avcodec_open2(c, codec, nullptr);
    AVFrame* yuv = av_frame_alloc();
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = Width;
    yuv->height = Height;
    // Uses the format and size set just above to work out the planes, so those fields must be
    // filled in first.
    av_frame_get_buffer(yuv, 64);
    AVPacket* pkt = av_packet_alloc();
    ColourConverter converter;
    std::vector<double> conv, total;
    int64_t pts = 0;
    for (auto _ : state) {
        auto next = Clock::now();
        // Five rounds of 60 frames are 300 frames, about 5 seconds at this pace, as long as the
        // live run.
        for (int round = 0; round < 5; ++round)
            for (auto& f : frames) {
                // At the session's pace, as the frames of the real path arrive.
                next += std::chrono::microseconds(1000000 / Fps);
                std::this_thread::sleep_until(next);
                auto t0 = Clock::now();
                // The encoder may still hold a reference to the last picture. In that case this
                // call moves the frame to a new buffer, so the plane pointers have to be read
                // again for each frame, after it.
                av_frame_make_writable(yuv);
                PlanarPicture out;
                for (int p = 0; p < 3; ++p) {
                    out.Planes[p] = yuv->data[p];
                    out.Strides[p] = yuv->linesize[p];
                }
                out.Width = Width;
                out.Height = Height;
                converter.Convert(f->Data(), f->BytesPerRow(), Width, Height, out);
                auto t1 = Clock::now();
                // Keeps counting across rounds: the frames repeat, but the encoder needs
                // timestamps that increase.
                yuv->pts = pts++;
                avcodec_send_frame(c, yuv);
                while (avcodec_receive_packet(c, pkt) == 0) av_packet_unref(pkt);
                auto t2 = Clock::now();
                conv.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                // Measured from t0, so it covers conversion and encoding together; conv holds the
                // first part alone.
                total.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
            }
    }
    state.counters["convert_p50_ms"] = Percentile(conv, 0.5);
    state.counters["convert_encode_p50_ms"] = Percentile(total, 0.5);
    state.counters["convert_encode_p99_ms"] = Percentile(total, 0.99);
    results[state.range(0)].bare = Percentile(total, 0.5);
    av_packet_free(&pkt);
    av_frame_free(&yuv);
    avcodec_free_context(&c);
}

// Annex-B conversion and publishing of real encoded samples.
void BM_AnnexBPublish(benchmark::State& state) {
    if (!HaveDisplay(state)) return;
    auto frames = GrabFrames(30);
    // The type set here picks both the encoder and, further down, the delegate, which must match
    // for the samples to be readable.
    uint32_t type = CodecOf(state) == VideoCodec::H264 ? VideoCodecTypeH264 : VideoCodecTypeHEVC;
    std::mutex mutex;
    std::vector<SampleBufferPtr> samples;
    CompressionSessionPtr encoder;
    CompressionSession::Create(
        Width, Height, type, {},
        [&](void*, int32_t, uint32_t, const SampleBufferPtr& s) {
            std::lock_guard lock(mutex);
            // Only samples that are present and ready are kept, so there may be fewer of them than
            // frames.
            if (s && s->DataIsReady()) samples.push_back(s);
        },
        &encoder);
    for (size_t i = 0; i < frames.size(); ++i) {
        // Timestamps start at 1 and rise by one nanosecond, enough to keep the samples distinct
        // and in order.
        encoder->EncodeFrame(frames[i], SampleTime::Nanoseconds(static_cast<int64_t>(i) + 1), {}, nullptr, nullptr);
        encoder->CompleteFrames();
    }
    // The timed loop reads samples without the mutex, so the encoder has to be finished with its
    // callback before that point.
    encoder->Invalidate();
    std::shared_ptr<VideoCaptureDelegateBase> delegate;
    if (type == VideoCodecTypeH264) delegate = std::make_shared<H264VideoCapturingDelegate>();
    else delegate = std::make_shared<HECVVideoCapturingDelegate>();
    size_t published = 0;
    // Gives the delegate a subscriber, so publishing includes a real delivery. The running sum is
    // used after the loop, which keeps the handler's work from being optimised away.
    auto sub = delegate->FrameData().Subscribe([&](const VideoCaptureDelegateBase::CapturedFrame& f) {
        published += static_cast<size_t>(f.Metadata->DataLength);
    });
    std::vector<double> times;
    for (auto _ : state) {
        for (int round = 0; round < 20; ++round)
            for (auto& s : samples) {
                auto t0 = Clock::now();
                // Calls the encoder's output callback directly with stored samples, so the time
                // holds no encoding. Twenty rounds of up to 30 samples give at most 600 timings.
                delegate->CompressionOutputCallback(nullptr, 0, 0, s);
                times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
    }
    benchmark::DoNotOptimize(published);
    state.counters["annexb_publish_p50_ms"] = Percentile(times, 0.5);
    state.counters["annexb_publish_p99_ms"] = Percentile(times, 0.99);
    results[state.range(0)].annexB = Percentile(times, 0.5);
    delegate->Dispose();
}

// Capture to publish beside bare conversion plus encoding of the same frames (target: at most 1.2 x).
void BM_Overhead(benchmark::State& state) {
    // The empty loop is there because the library expects each benchmark to run its iterations;
    // the figures were measured earlier.
    for (auto _ : state) {
    }
    auto& r = results[state.range(0)];
    state.counters["capture_to_publish_p50_ms"] = r.publish;
    state.counters["bare_p50_ms"] = r.bare;
    // A publish median of 9.6 ms over a bare one of 8.0 ms gives 1.2. If no bare median was
    // stored, the ratio is reported as 0.
    state.counters["ratio"] = r.bare > 0 ? r.publish / r.bare : 0;
    state.SetLabel("load " + Load());
}

// The three ways to BGRA -> 4:2:0 at 1080p on real grabbed frames: ours (BT.709, bands in
// parallel), libyuv (BT.601 only in this version; the same bands, a thread each), swscale slices.
void BM_Conversion(benchmark::State& state) {
    if (!HaveDisplay(state)) return;
    auto frames = GrabFrames(20);
    const int method = static_cast<int>(state.range(0));
    // One thread count for all three methods, so they are compared on equal terms.
    const int threads = ColourConverter::DefaultThreads();
    AVFrame* yuv = av_frame_alloc();
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = Width;
    yuv->height = Height;
    av_frame_get_buffer(yuv, 64);
    PlanarPicture out;
    // Reading the plane pointers once is enough for the first two methods: nothing else holds a
    // reference to this frame, so av_frame_make_writable leaves its buffer in place.
    for (int p = 0; p < 3; ++p) {
        out.Planes[p] = yuv->data[p];
        out.Strides[p] = yuv->linesize[p];
    }
    out.Width = Width;
    out.Height = Height;
    ColourConverter ours(threads);
    SwsContext* sws = nullptr;
    AVFrame* src = av_frame_alloc();
    if (method == 2) {
        // The context is built through options because the thread count is one of them; all must
        // be set before sws_init_context.
        sws = sws_alloc_context();
        av_opt_set_int(sws, "srcw", Width, 0);
        av_opt_set_int(sws, "srch", Height, 0);
        av_opt_set_int(sws, "src_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(sws, "dstw", Width, 0);
        av_opt_set_int(sws, "dsth", Height, 0);
        av_opt_set_int(sws, "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0);
        av_opt_set_int(sws, "threads", threads, 0);
        if (sws_init_context(sws, nullptr, nullptr) < 0) {
            state.SkipWithError("swscale could not be set up");
            return;
        }
        const int* coeffs = sws_getCoefficients(SWS_CS_ITU709);
        // The 1 marks the RGB source as full range and the 0 the YUV result as limited range.
        // Brightness is 0, and 1 << 16 is 1.0 in 16.16 fixed point for contrast and saturation.
        sws_setColorspaceDetails(sws, coeffs, 1, coeffs, 0, 0, 1 << 16, 1 << 16);
    }
    std::vector<double> times;
    for (auto _ : state) {
        for (int round = 0; round < 10; ++round)
            for (auto& f : frames) {
                av_frame_make_writable(yuv);
                auto t0 = Clock::now();
                if (method == 0) {
                    ours.Convert(f->Data(), f->BytesPerRow(), Width, Height, out);
                } else if (method == 1) {
                    // Rows per band, rounded up and then made even, because one chroma row serves
                    // two luma rows and a band must not start between them. With 8 threads, 135
                    // becomes 136: seven bands of 136 rows and a last one of 128.
                    int bandRows = ((Height + threads - 1) / threads + 1) & ~1;
                    std::vector<std::thread> bands;
                    auto band = [&](int b) {
                        int first = b * bandRows, rows = std::min(bandRows, Height - first);
                        // Rounding up can use up the picture early: 64 threads get 18 rows each,
                        // so 60 bands cover all 1080 rows and the last four have nothing to do.
                        if (rows <= 0) return;
                        // libyuv names the format after the little-endian word, so its ARGB is B,
                        // G, R, A in memory, the same layout as BGRA here.
                        libyuv::ARGBToI420(f->Data() + static_cast<size_t>(first) * f->BytesPerRow(), f->BytesPerRow(),
                                           out.Planes[0] + static_cast<size_t>(first) * out.Strides[0], out.Strides[0],
                                           out.Planes[1] + static_cast<size_t>(first / 2) * out.Strides[1],
                                           out.Strides[1],
                                           out.Planes[2] + static_cast<size_t>(first / 2) * out.Strides[2],
                                           out.Strides[2], Width, rows);
                    };
                    // Band 0 runs on the calling thread. Starting and joining the other threads
                    // falls inside the measured time.
                    for (int b = 1; b < threads; ++b) bands.emplace_back(band, b);
                    band(0);
                    for (auto& t : bands) t.join();
                } else {
                    src->format = AV_PIX_FMT_BGRA;
                    src->width = Width;
                    src->height = Height;
                    src->data[0] = f->Data();
                    src->linesize[0] = f->BytesPerRow();
                    // Wraps the pixels in a reference-counted buffer, since swscale would
                    // otherwise copy a source without one when it takes a reference. The empty
                    // free function leaves ownership with f.
                    src->buf[0] = av_buffer_create(
                        f->Data(), f->Size(), [](void*, uint8_t*) {}, nullptr, 0);
                    sws_scale_frame(sws, yuv, src);
                    // Drops the wrapper made for this frame; without it each pass would leave one
                    // behind.
                    av_buffer_unref(&src->buf[0]);
                }
                times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
    }
    state.SetLabel((method == 0   ? "ours BT.709"
                    : method == 1 ? "libyuv BT.601"
                                  : "swscale slices BT.709") +
                   std::string(", threads ") + std::to_string(threads) + ", load " + Load());
    state.counters["convert_p50_ms"] = Percentile(times, 0.5);
    state.counters["convert_p99_ms"] = Percentile(times, 0.99);
    if (sws) sws_freeContext(sws);
    av_frame_free(&src);
    av_frame_free(&yuv);
}

// ffmpeg's own pipeline on the same display: CPU time per frame.
void BM_FfmpegX11Grab(benchmark::State& state) {
    if (!HaveDisplay(state)) return;
    Painter painter;
    // x11grab takes the display and the offset in one string, so ":5" becomes ":5+0,0". argv keeps
    // a pointer into this string, which must stay unchanged and alive until the spawn.
    std::string input = std::string(std::getenv("DISPLAY")) + "+0,0";
    const char* argv[] = {"ffmpeg",      "-hide_banner", "-loglevel",  "error",   "-f",      "x11grab",
                          "-video_size", "1920x1080",    "-framerate", "60",      "-i",      input.c_str(),
                          "-frames:v",   "300",          "-c:v",       "libx264", "-preset", "ultrafast",
                          "-tune",       "zerolatency",  "-f",         "null",    "-",       nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // An empty standard input keeps ffmpeg from reading the terminal for key commands.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) {
            state.SkipWithError("ffmpeg could not be started");
            return;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        // wait4 returns the usage of this one child, so neither the painter nor earlier child
        // processes are mixed in.
        wait4(pid, &status, 0, &usage);
        double cpu =
            usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        // The divisor is the number given to -frames:v and has to change with it.
        state.counters["ffmpeg_cpu_ms_per_frame"] = cpu * 1000 / 300;
    }
}

}  // namespace

// The library runs benchmarks in the order they are registered, and BM_Overhead needs the results
// of those above it. One iteration is enough because each body repeats the work itself.
BENCHMARK(BM_HostPath)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareConvertEncode)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnnexBPublish)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Overhead)->Arg(1)->Arg(2)->Iterations(1);
// The arguments are the method numbers tested in the body: 0 for our converter, 1 for libyuv, 2
// for swscale.
BENCHMARK(BM_Conversion)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegX11Grab)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
