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
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <Halyard/Mac/Streamer/SystemCapture.h>
#include <Halyard/Mac/Streamer/VideoCaptureDelegateBase.h>
#include <Halyard/Mac/Streamer/VideoHelper.h>
#include <Halyard/Networking/AudioCodec.h>
#include <Halyard/Networking/VideoCodec.h>
#include <Halyard/Platform/AV/CompressionSession.h>
#include <Halyard/Platform/AV/ScreenSource.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

using namespace Halyard::Mac::Streamer;
using namespace Halyard::Platform::AV;
using Clock = std::chrono::steady_clock;
using Halyard::Networking::AudioCodec;
using Halyard::Networking::VideoCodec;

namespace {

// Shared by the painter, the captured region, the pipeline and the bare encoder, so their figures
// describe the same load. The ffmpeg command spells out the same numbers as text and has to be
// changed along with them.
constexpr int Width = 1920, Height = 1080, Fps = 60;
// Five seconds at 60 fps are about 300 frames, the same number the ffmpeg command is told to
// encode.
constexpr auto RunTime = std::chrono::seconds(5);

// Takes a copy, so sorting leaves the caller's order alone. The rank is rounded to the nearest
// sample: for 300 values and p = 0.99, 296.01 + 0.5 is cut to index 296. An empty set gives 0.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// User plus system time. With RUSAGE_SELF it covers all threads of the process, so a running
// Painter is part of the difference between two calls.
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
        // The values follow the bit order of the mask: back pixel 0, then override-redirect 1.
        // Override-redirect keeps a window manager from moving or decorating the window, so it
        // stays over the area being captured.
        uint32_t values[] = {0, 1};
        xcb_create_window(_c, XCB_COPY_FROM_PARENT, _window, screen->root, 0, 0, Width, Height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                          values);
        xcb_map_window(_c, _window);
        _gc = xcb_generate_id(_c);
        xcb_create_gc(_c, _gc, _window, 0, nullptr);
        xcb_flush(_c);
        // Started last, because Run uses the connection, window and graphics context set up above.
        _thread = std::thread([this] { Run(); });
    }
    ~Painter() {
        // The thread has to be stopped and joined before the window and connection go, since Run
        // draws through them until its loop ends.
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
                // Packs red, green and blue into one pixel, each wrapped to 8 bits. Band 1 at t =
                // 10 gives red 46, green 50 and blue 50, that is 0x2E3232.
                uint32_t colour = ((band * 16 + t * 3) & 0xff) << 16 | ((band * 40 + t) & 0xff) << 8 | ((t * 5) & 0xff);
                xcb_change_gc(_c, _gc, XCB_GC_FOREGROUND, &colour);
                // Sixteen bands of 120 pixels add up to the full 1920, and each step shifts them
                // by 7. Band 15 at t = 10 starts at 1800 + 70 = 1870, and the server clips what
                // passes the window's right edge.
                xcb_rectangle_t r{static_cast<int16_t>((band * 120 + t * 7) % Width), 0, 120, Height};
                xcb_poly_fill_rectangle(_c, _window, _gc, 1, &r);
            }
            xcb_flush(_c);
            // Waiting for a reply makes the server work through the drawing requests sent before
            // it, so paints cannot pile up in a queue. The reply itself is not needed and is
            // freed.
            free(xcb_get_input_focus_reply(_c, xcb_get_input_focus(_c), nullptr));
            ++t;
            // Advances a fixed timetable rather than sleeping a fixed span, so the time spent
            // drawing does not add up to drift.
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

// Times every grab of the real X source.
class TimedSource final : public IScreenSource {
public:
    explicit TimedSource(std::shared_ptr<IScreenSource> inner) : _inner(std::move(inner)) {}
    PixelBufferPtr Capture(const DisplayRect& region, bool withCursor) override {
        auto start = Clock::now();
        auto p = _inner->Capture(region, withCursor);
        std::lock_guard lock(Mutex);
        Grabs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return p;
    }
    // Static, because the pipeline gets its source through the factory and the benchmark has no
    // handle on that object. The mutex guards Grabs, which captures append to while the pipeline
    // runs.
    static inline std::mutex Mutex;
    static inline std::vector<double> Grabs;

private:
    std::shared_ptr<IScreenSource> _inner;
};

std::vector<PixelBufferPtr> GrabFrames(int n) {
    // The painter lives as long as the grabbing, and the 16 ms pause leaves it time to repaint, so
    // the encoder gets moving content instead of one still picture.
    Painter painter;
    auto source = CreateX11ScreenSource();
    std::vector<PixelBufferPtr> frames;
    for (int i = 0; i < n; ++i) {
        frames.push_back(source->Capture({0, 0, Width, Height}, true));
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return frames;
}

// Medians in milliseconds, handed from the three measuring benchmarks to BM_Overhead. The index is
// the benchmark argument, 1 or 2, hence three slots with the first left at zero.
struct Results {
    double pipelineCapture = 0, bare = 0, annexB = 0;
} results[3];

// Marks the run as skipped and returns false, on which the caller has to return at once. It checks
// that the variable is set, not that a server answers.
bool HaveDisplay(benchmark::State& state) {
    if (std::getenv("DISPLAY")) return true;
    state.SkipWithError("no DISPLAY");
    return false;
}

// The benchmark argument is the numeric value of the enum, so the Arg values at the end of the
// file must stay in step with VideoCodec.
VideoCodec CodecOf(const benchmark::State& state) { return static_cast<VideoCodec>(state.range(0)); }

void BM_HostPath(benchmark::State& state) {
    if (!HaveDisplay(state)) return;
    auto codec = CodecOf(state);
    // The display system and the timing factory are process-wide, so they go in before the helper
    // and the capture are created, and are taken out again at the end.
    IDisplaySystem::SetDefault(CreateRandrDisplaySystem());
    IScreenSource::SetFactory([] { return std::make_shared<TimedSource>(CreateX11ScreenSource()); });
    {
        std::lock_guard lock(TimedSource::Mutex);
        // The grabs are static and would otherwise still hold those of the run with the other
        // codec.
        TimedSource::Grabs.clear();
    }
    VideoHelper helper(IDisplaySystem::Default());
    auto monitor = helper.GetAvailableMonitors().at(0);
    Painter painter;
    std::mutex mutex;
    std::vector<double> latencies;
    size_t bytes = 0;
    for (auto _ : state) {
        SystemCapture capture;
        auto session = capture.SetCaptureSession(*monitor, codec, AudioCodec::None, {Width, Height}, Fps);
        auto sub = session->Video()->FrameData().Subscribe([&](const VideoCaptureDelegateBase::CapturedFrame& f) {
            // Timestamp and clock are both in nanoseconds, so a difference of 8,500,000 becomes
            // 8.5 ms. It is taken before the lock, so waiting for the mutex does not count as
            // latency.
            double ms = (MonotonicNanoseconds() - f.Metadata->Timestamp) / 1e6;
            std::lock_guard lock(mutex);
            latencies.push_back(ms);
            bytes += static_cast<size_t>(f.Metadata->DataLength);
        });
        double cpuBefore = CpuSeconds(RUSAGE_SELF);
        auto start = Clock::now();
        session->StartCapture();
        std::this_thread::sleep_for(RunTime);
        session->Dispose();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
        std::lock_guard lock(mutex);
        state.counters["fps"] = latencies.size() / seconds;
        state.counters["latency_p50_ms"] = Percentile(latencies, 0.5);
        state.counters["latency_p99_ms"] = Percentile(latencies, 0.99);
        // CPU seconds spread over the published frames: 6 s for 300 frames give 20 ms. Without
        // frames the counter is 0 instead of a division by zero.
        state.counters["cpu_ms_per_frame"] = latencies.empty() ? 0 : cpu * 1000 / latencies.size();
        state.counters["kbytes_per_frame"] = latencies.empty() ? 0 : bytes / 1024.0 / latencies.size();
    }
    std::lock_guard lock(TimedSource::Mutex);
    state.counters["capture_p50_ms"] = Percentile(TimedSource::Grabs, 0.5);
    state.counters["capture_p99_ms"] = Percentile(TimedSource::Grabs, 0.99);
    results[state.range(0)].pipelineCapture = Percentile(TimedSource::Grabs, 0.5);
    IScreenSource::SetFactory(nullptr);
    IDisplaySystem::SetDefault(nullptr);
}

// The limit: the same kind of frames converted and encoded with nothing around them.
void BM_BareConvertEncode(benchmark::State& state) {
    if (!HaveDisplay(state)) return;
    // Grabbed before the timed loop, so capture is not part of the limit. The 60 frames go through
    // five times, which gives 300 measurements.
    auto frames = GrabFrames(60);
    const AVCodec* codec = avcodec_find_encoder_by_name(CodecOf(state) == VideoCodec::H264 ? "libx264" : "libx265");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = Width;
    c->height = Height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = {1, Fps};
    c->framerate = {Fps, 1};
    // B-frames would make the encoder hold frames back for reordering. Together with zerolatency
    // this lets a frame's packet come out right after it is sent, so t2 - t0 covers that frame's
    // own encoding.
    c->max_b_frames = 0;
    // Private encoder options take effect when the codec is opened, so they are set before
    // avcodec_open2. Preset and tune match those of the ffmpeg command below.
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    if (CodecOf(state) == VideoCodec::HEVC) av_opt_set(c->priv_data, "x265-params", "log-level=error", 0);
    avcodec_open2(c, codec, nullptr);
    AVFrame* yuv = av_frame_alloc();
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = Width;
    yuv->height = Height;
    av_frame_get_buffer(yuv, 32);
    AVPacket* pkt = av_packet_alloc();
    // Input and output have the same size, so the scaler does nothing but convert BGRA to planar
    // YUV.
    SwsContext* sws = sws_getContext(Width, Height, AV_PIX_FMT_BGRA, Width, Height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    std::vector<double> conv, total;
    int64_t pts = 0;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round)
            for (auto& f : frames) {
                auto t0 = Clock::now();
                // The encoder may still hold a reference to the buffer of an earlier frame; this
                // call then gives yuv a buffer of its own, so the conversion does not overwrite
                // pixels in use.
                av_frame_make_writable(yuv);
                const uint8_t* src[4] = {f->Data()};
                int stride[4] = {f->BytesPerRow()};
                sws_scale(sws, src, stride, 0, Height, yuv->data, yuv->linesize);
                auto t1 = Clock::now();
                // Counted in units of 1/60 s and carried on across rounds, because the encoder
                // needs rising timestamps even though the same pictures come round again.
                yuv->pts = pts++;
                avcodec_send_frame(c, yuv);
                while (avcodec_receive_packet(c, pkt) == 0) av_packet_unref(pkt);
                auto t2 = Clock::now();
                conv.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                total.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
            }
    }
    state.counters["convert_p50_ms"] = Percentile(conv, 0.5);
    state.counters["convert_encode_p50_ms"] = Percentile(total, 0.5);
    state.counters["convert_encode_p99_ms"] = Percentile(total, 0.99);
    results[state.range(0)].bare = Percentile(total, 0.5);
    sws_freeContext(sws);
    av_packet_free(&pkt);
    av_frame_free(&yuv);
    avcodec_free_context(&c);
}

// Annex-B conversion and publishing of real encoded samples.
void BM_AnnexBPublish(benchmark::State& state) {
    if (!HaveDisplay(state)) return;
    // Capture and encoding happen once, ahead of the timed loop, so the timings below hold just
    // the delegate's work on finished samples.
    auto frames = GrabFrames(30);
    uint32_t type = CodecOf(state) == VideoCodec::H264 ? VideoCodecTypeH264 : VideoCodecTypeHEVC;
    std::mutex mutex;
    std::vector<SampleBufferPtr> samples;
    CompressionSessionPtr encoder;
    CompressionSession::Create(Width, Height, type, {}, [&](void*, int32_t, uint32_t, const SampleBufferPtr& s) {
        std::lock_guard lock(mutex);
        // A callback may come without a usable sample; those are left out, so the loop below can
        // pass each entry on unchecked.
        if (s && s->DataIsReady()) samples.push_back(s);
    }, &encoder);
    for (size_t i = 0; i < frames.size(); ++i) {
        // The index plus one gives each frame a distinct, rising timestamp, starting at 1 ns.
        encoder->EncodeFrame(frames[i], SampleTime::Nanoseconds(static_cast<int64_t>(i) + 1), {}, nullptr, nullptr);
        encoder->CompleteFrames();
    }
    encoder->Invalidate();
    std::shared_ptr<VideoCaptureDelegateBase> delegate;
    if (type == VideoCodecTypeH264)
        delegate = std::make_shared<H264VideoCapturingDelegate>();
    else
        delegate = std::make_shared<HECVVideoCapturingDelegate>();
    size_t published = 0;
    // Gives the publishing step a real subscriber. The summed length is handed to DoNotOptimize
    // later, so the compiler has to keep this work.
    auto sub = delegate->FrameData().Subscribe([&](const VideoCaptureDelegateBase::CapturedFrame& f) {
        published += static_cast<size_t>(f.Metadata->DataLength);
    });
    std::vector<double> times;
    for (auto _ : state) {
        for (int round = 0; round < 20; ++round)
            for (auto& s : samples) {
                auto t0 = Clock::now();
                // Called directly on this thread, without an encoder behind it, so the time
                // between t0 and the return is conversion plus publishing.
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

// What capture, Annex-B and publishing add to bare conversion plus encoding (target: at most 20%).
void BM_Overhead(benchmark::State& state) {
    // The loop is empty because the measuring was done by the other benchmarks; the library still
    // expects it to run.
    for (auto _ : state) {
    }
    auto& r = results[state.range(0)];
    state.counters["added_p50_ms"] = r.pipelineCapture + r.annexB;
    state.counters["bare_p50_ms"] = r.bare;
    // With 2.0 ms capture, 0.1 ms Annex-B and 12 ms bare work this gives 17.5 percent. It stays 0
    // when the bare benchmark has not filled its slot.
    state.counters["added_percent"] = r.bare > 0 ? 100 * (r.pipelineCapture + r.annexB) / r.bare : 0;
}

// ffmpeg's own pipeline on the same display: CPU time per frame.
void BM_FfmpegX11Grab(benchmark::State& state) {
    if (!HaveDisplay(state)) return;
    Painter painter;
    // x11grab takes the offset appended to the display name, so ":0" becomes ":0+0,0", the corner
    // the painter covers.
    std::string input = std::string(std::getenv("DISPLAY")) + "+0,0";
    const char* argv[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "x11grab", "-video_size", "1920x1080",
                          "-framerate", "60", "-i", input.c_str(), "-frames:v", "300", "-c:v", "libx264", "-preset",
                          "ultrafast", "-tune", "zerolatency", "-f", "null", "-", nullptr};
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
        // Reports the usage of this one child, whereas RUSAGE_CHILDREN would add up all children
        // waited for so far.
        wait4(pid, &status, 0, &usage);
        double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        // The divisor has to match the -frames:v value in the argument list.
        state.counters["ffmpeg_cpu_ms_per_frame"] = cpu * 1000 / 300;
    }
}

}  // namespace

// One iteration is already a run of several seconds with many samples inside, so the library must
// not repeat it. Real time is used because much of the work happens on other threads.
BENCHMARK(BM_HostPath)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareConvertEncode)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnnexBPublish)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Benchmarks run in the order they are registered by default, so this one has to stay below the
// three that fill results.
BENCHMARK(BM_Overhead)->Arg(1)->Arg(2)->Iterations(1);
BENCHMARK(BM_FfmpegX11Grab)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
