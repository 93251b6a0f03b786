#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <Halyard/Mac/Streamer/SystemCapture.h>
#include <Halyard/Mac/Streamer/VideoCaptureDelegateBase.h>
#include <Halyard/Networking/AudioCodec.h>
#include <Halyard/Networking/VideoCodec.h>
#include <Halyard/Platform/AV/ScreenSource.h>
#include <Halyard/Streamer/Common/AppServices.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

using namespace Halyard::Mac::Streamer;
using namespace Halyard::Platform::AV;
using namespace std::chrono_literals;
using Halyard::Networking::AudioCodec;
using Halyard::Networking::VideoCodec;

namespace {

// A smooth picture that moves a little each frame; it scales without aliasing, so a frame encoded
// at a smaller size can be compared with the same picture drawn at that size.
uint8_t Pattern(int channel, int x, int y, int w, int h, int t) {
    double fx = double(x) / w, fy = double(y) / h;
    switch (channel) {
        case 0: return static_cast<uint8_t>(30 + 150 * fx + t);
        case 1: return static_cast<uint8_t>(40 + 150 * fy);
        default: return static_cast<uint8_t>(60 + 80 * (fx + fy) / 2 + t / 2);
    }
}

class MovingScreen final : public IScreenSource {
public:
    PixelBufferPtr Capture(const DisplayRect& region, bool) override {
        int w = static_cast<int>(region.Width), h = static_cast<int>(region.Height);
        auto p = std::make_shared<PixelBuffer>(w, h);
        // The shift grows by one per capture from 0 and stops at 40, which keeps the channels
        // within a byte and matches the 0 to 40 range searched after decoding.
        int t = std::min(_frame++, 40);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = p->Row(y);
            for (int x = 0; x < w; ++x) {
                row[x * 4 + 0] = Pattern(0, x, y, w, h, t);
                row[x * 4 + 1] = Pattern(1, x, y, w, h, t);
                row[x * 4 + 2] = Pattern(2, x, y, w, h, t);
                row[x * 4 + 3] = 255;
            }
        }
        return p;
    }

private:
    int _frame = 0;
};

struct Decoded {
    int width, height;
    bool keyFirst;
    double psnr;
};

class FakeScreens : public ::testing::Test {
protected:
    std::shared_ptr<FakeDisplaySystem> displays = std::make_shared<FakeDisplaySystem>();
    // The display system and the screen factory are set through static calls, so TearDown must
    // clear them or later tests would still get the fakes. Each factory call makes a new
    // MovingScreen that starts at shift 0.
    void SetUp() override {
        displays->Displays.push_back({5, {0, 0, 3840, 2160}, 0, 0, {}, nullptr});
        IDisplaySystem::SetDefault(displays);
        IScreenSource::SetFactory([] { return std::make_shared<MovingScreen>(); });
    }
    void TearDown() override {
        IScreenSource::SetFactory(nullptr);
        IDisplaySystem::SetDefault(nullptr);
    }
    // ContextID must equal the id of the display pushed in SetUp, 5.
    static Halyard::Kestrel::Slim::MonitorInfo Monitor() {
        Halyard::Kestrel::Slim::MonitorInfo m;
        m.ContextID = 5;
        m.Width = 3840;
        m.Height = 2160;
        m.DisplayFrequency = 0;  // unknown: the requested rate is used
        return m;
    }
};

// The subscription handler fills both vectors under the mutex and signals cv, so the test thread
// must hold the mutex to read them.
struct Collected {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int32_t> indexes;
};

}  // namespace

class EncodeRoundTrip : public FakeScreens, public ::testing::WithParamInterface<VideoCodec> {};

TEST_P(EncodeRoundTrip, FramesDecodeAtTheAnnouncedSizeWithGoodQuality) {
    SystemCapture capture;
    auto session = capture.SetCaptureSession(Monitor(), GetParam(), AudioCodec::None, {1920, 1080}, 30);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->Audio(), nullptr);
    auto video = session->Video();
    EXPECT_EQ(video->FrameSize(), Halyard::Kestrel::Slim::Size2(1920, 1080));
    EXPECT_EQ(video->EstimatedFrameRate(), 30);
    Collected got;
    auto sub = video->FrameData().Subscribe([&](const VideoCaptureDelegateBase::CapturedFrame& f) {
        std::lock_guard lock(got.mutex);
        got.frames.emplace_back(f.Data, f.Data + f.Metadata->DataLength);
        got.indexes.push_back(f.Metadata->FrameIndex);
        got.cv.notify_all();
    });
    session->StartCapture();
    {
        std::unique_lock lock(got.mutex);
        ASSERT_TRUE(got.cv.wait_for(lock, 60s, [&] { return got.frames.size() >= 12; }));
    }
    session->Dispose();
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.indexes.front(), 0);

    const AVCodec* codec = avcodec_find_decoder(GetParam() == VideoCodec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int decoded = 0;
    double worstPsnr = 1e9;
    // A key frame starts with a 4-byte start code and the first parameter set.
    ASSERT_GE(got.frames[0].size(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(got.frames[0].begin(), got.frames[0].begin() + 4),
              (std::vector<uint8_t>{0, 0, 0, 1}));
    uint8_t firstType = GetParam() == VideoCodec::H264 ? (got.frames[0][4] & 0x1f) : ((got.frames[0][4] >> 1) & 0x3f);
    EXPECT_EQ(firstType, GetParam() == VideoCodec::H264 ? 7 : 32);  // SPS / VPS
    for (size_t i = 0; i < got.frames.size(); ++i) {
        auto& bytes = got.frames[i];
        av_new_packet(pkt, static_cast<int>(bytes.size()));
        std::memcpy(pkt->data, bytes.data(), bytes.size());
        ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0) << "frame " << i;
        av_packet_unref(pkt);
        while (avcodec_receive_frame(ctx, frame) == 0) {
            EXPECT_EQ(frame->width, 1920);
            EXPECT_EQ(frame->height, 1080);
            if (decoded == 0) {
                EXPECT_TRUE(frame->key_frame);
            }
            // Luma against the same picture drawn at 1920x1080 (BT.709, limited range); the frame's
            // shift is found on a coarse grid first.
            auto lumaError = [&](int tt, int step) {
                double se = 0;
                int n = 0;
                for (int y = 8; y < 1072; y += step)
                    for (int x = 8; x < 1912; x += step) {
                        double b = Pattern(0, x, y, 1920, 1080, tt), g = Pattern(1, x, y, 1920, 1080, tt),
                               r = Pattern(2, x, y, 1920, 1080, tt);
                        double yRef = 16 + (0.2126 * r + 0.7152 * g + 0.0722 * b) * 219.0 / 255.0;
                        double d = frame->data[0][y * frame->linesize[0] + x] - yRef;
                        se += d * d;
                        ++n;
                    }
                return std::make_pair(se, n);
            };
            int bestT = 0;
            double bestErr = 1e300;
            for (int tt = 0; tt <= 40; ++tt) {
                double e = lumaError(tt, 61).first;
                if (e < bestErr) {
                    bestErr = e;
                    bestT = tt;
                }
            }
            auto [se, n] = lumaError(bestT, 5);
            double mse = se / n;
            double psnr = mse <= 1e-9 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
            worstPsnr = std::min(worstPsnr, psnr);
            ++decoded;
        }
    }
    EXPECT_GE(decoded, static_cast<int>(got.frames.size()) - 2);  // the decoder may hold the last back
    EXPECT_GT(worstPsnr, 30.0);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncodeRoundTrip, ::testing::Values(VideoCodec::H264, VideoCodec::HEVC),
                         [](const auto& info) { return info.param == VideoCodec::H264 ? "H264" : "HEVC"; });

// Both odd sides are expected to round up, 1279 to 1280 and 719 to 720, and FrameSize must report
// the rounded values, not the requested ones.
TEST_F(FakeScreens, OddSizesAreAnnouncedAsTheEvenSizeReallyEncoded) {
    SystemCapture capture;
    auto session = capture.SetCaptureSession(Monitor(), VideoCodec::H264, AudioCodec::None, {1279, 719}, 60);
    EXPECT_EQ(session->Video()->FrameSize(), Halyard::Kestrel::Slim::Size2(1280, 720));
    session->Dispose();
}

TEST_F(FakeScreens, CodecAndAudioChoicesAreChecked) {
    SystemCapture capture;
    // Automatic is resolved through this static preference, so it has to be set before the session
    // is made. Setting H264 afterwards keeps HEVC from leaking into later tests.
    Halyard::Streamer::Common::AppServices::PreferredCodec = VideoCodec::HEVC;
    auto session = capture.SetCaptureSession(Monitor(), VideoCodec::Automatic, AudioCodec::None, {640, 360}, 60);
    auto* hevc = dynamic_cast<HECVVideoCapturingDelegate*>(session->Video().get());
    EXPECT_NE(hevc, nullptr);
    session->Dispose();
    Halyard::Streamer::Common::AppServices::PreferredCodec = VideoCodec::H264;
    EXPECT_THROW(capture.SetCaptureSession(Monitor(), static_cast<VideoCodec>(3), AudioCodec::None, {640, 360}, 60),
                 Halyard::Core::NotSupportedException);
    EXPECT_THROW(capture.SetCaptureSession(Monitor(), VideoCodec::H264, static_cast<AudioCodec>(7), {640, 360}, 60),
                 Halyard::Core::NotSupportedException);
}

TEST_F(FakeScreens, FrameRateIsCappedByTheDisplayRefresh) {
    SystemCapture capture;
    auto monitor = Monitor();
    monitor.DisplayFrequency = 60;
    // The request for 72 is limited to the display's 60. A display rate of 0, as in the other
    // tests, sets no limit.
    auto session = capture.SetCaptureSession(monitor, VideoCodec::H264, AudioCodec::None, {640, 360}, 72);
    EXPECT_EQ(session->Video()->EstimatedFrameRate(), 60);
    session->Dispose();
}

TEST_F(FakeScreens, DisposeUnderLoadPublishesNothingAfterwardsAndMayRunFromAHandler) {
    SystemCapture capture;
    for (int round = 0; round < 6; ++round) {
        auto session = capture.SetCaptureSession(Monitor(), round % 2 ? VideoCodec::HEVC : VideoCodec::H264,
                                                 AudioCodec::None, {640, 360}, 60);
        std::atomic<bool> disposed{false};
        std::atomic<int> after{0}, frames{0};
        // Rounds 0 to 3 dispose from the test thread, 4 and 5 from inside the handler. The codec
        // alternates by round, so both paths run with both codecs.
        bool fromHandler = round >= 4;
        std::shared_ptr<Halyard::Streamer::Common::Helpers::ICaptureSession> keep = session;
        auto sub = session->Video()->FrameData().Subscribe([&](const VideoCaptureDelegateBase::CapturedFrame& f) {
            // The flag is set only once Dispose has returned, so frames delivered while it is
            // still running are not counted as late.
            if (disposed) after++;
            // Touches the last published byte to show that the announced length is readable;
            // volatile keeps the compiler from removing the read.
            volatile uint8_t sink = f.Data[f.Metadata->DataLength - 1];
            (void)sink;
            // Testing for exactly 3 makes the handler dispose once, even if more frames follow.
            if (++frames == 3 && fromHandler) {
                keep->Dispose();  // a failed write tears the session down on the output thread
                disposed = true;
            }
        });
        session->StartCapture();
        // One 20-second deadline covers both waits, so a stalled pipeline fails the checks below
        // and does not hang.
        auto until = std::chrono::steady_clock::now() + 20s;
        while (frames < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        if (!fromHandler) {
            session->Dispose();
            disposed = true;
        }
        while (!disposed && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(disposed) << "round " << round;
        // Gives a straggling frame time to arrive before the late count is read.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(after, 0) << "round " << round;
        EXPECT_GE(frames, 3) << "round " << round;
        keep.reset();
        session.reset();
    }
}

TEST_F(FakeScreens, TheCaptureTimeStampReachesTheFrameHeaderUnchanged) {
    SystemCapture capture;
    auto session = capture.SetCaptureSession(Monitor(), VideoCodec::H264, AudioCodec::None, {640, 360}, 60);
    auto* delegate = dynamic_cast<VideoCaptureDelegateBase*>(session->Video().get());
    ASSERT_NE(delegate, nullptr);
    std::mutex m;
    std::condition_variable cv;
    std::vector<int64_t> stamps;
    auto sub = session->Video()->FrameData().Subscribe([&](const VideoCaptureDelegateBase::CapturedFrame& f) {
        std::lock_guard lock(m);
        stamps.push_back(f.Metadata->Timestamp);
        cv.notify_all();
    });
    // Not started: only the samples made here reach the encoder, one at a time.
    const int64_t times[] = {1234567890123, 1234567890123 + 16666667, 9000000000000};
    for (int64_t t : times) {
        auto sample = std::make_shared<SampleBuffer>();
        auto picture = std::make_shared<PixelBuffer>(640, 360);
        sample->SetImageBuffer(picture);
        sample->SetPresentationTimeStamp(SampleTime::Nanoseconds(t));
        delegate->DidOutputSampleBuffer(nullptr, sample);
        delegate->CompressionSession()->CompleteFrames();
    }
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return stamps.size() >= 3; }));
    EXPECT_EQ(stamps, std::vector<int64_t>(std::begin(times), std::end(times)));
    lock.unlock();
    session->Dispose();
}
