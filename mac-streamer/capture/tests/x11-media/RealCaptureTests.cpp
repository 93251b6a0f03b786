/*
 * Checks a real capture of the second of two X monitors by encoding a plain-coloured window to
 * H.264 and decoding the stream again. Encoded frames arrive through a subscription and collect in
 * Frames under its mutex. The test waits there for counts and, after disposing the session, feeds
 * the whole list to Decoder. The cursor is switched on midway, so the first pictures must show the
 * bare colour and the last one must not.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <Halyard/Mac/Streamer/SystemCapture.h>
#include <Halyard/Mac/Streamer/VideoCaptureDelegateBase.h>
#include <Halyard/Mac/Streamer/VideoHelper.h>
#include <Halyard/Networking/AudioCodec.h>
#include <Halyard/Networking/VideoCodec.h>
#include <Halyard/Platform/AV/EventPoster.h>
#include <Halyard/Streamer/Common/AppServices.h>

#include "TestServices.h"
#include "XTestWindow.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

using namespace Halyard::Mac::Streamer;
using namespace Halyard::Platform::AV;
using namespace std::chrono_literals;
using Halyard::Networking::AudioCodec;
using Halyard::Networking::VideoCodec;
using Halyard::Platform::AV::Testing::XTestWindow;
using Halyard::Streamer::Common::AppServices;

namespace {

// Decodes Annex-B frames and keeps each picture as BGRA.
class Decoder {
public:
    explicit Decoder(AVCodecID id) {
        _ctx = avcodec_alloc_context3(avcodec_find_decoder(id));
        avcodec_open2(_ctx, avcodec_find_decoder(id), nullptr);
        _pkt = av_packet_alloc();
        _frame = av_frame_alloc();
    }
    ~Decoder() {
        av_frame_free(&_frame);
        av_packet_free(&_pkt);
        avcodec_free_context(&_ctx);
        sws_freeContext(_sws);
    }
    // The packet gets its own buffer because av_new_packet adds the padding a decoder may read
    // past the end, which the vector does not have. One packet can give no picture or several, so
    // the loop drains the decoder.
    void Feed(const std::vector<uint8_t>& bytes) {
        av_new_packet(_pkt, static_cast<int>(bytes.size()));
        std::memcpy(_pkt->data, bytes.data(), bytes.size());
        avcodec_send_packet(_ctx, _pkt);
        av_packet_unref(_pkt);
        while (avcodec_receive_frame(_ctx, _frame) == 0) {
            // The scaler is reused while size and format stay the same and replaced when they
            // change. Both sizes are equal, so only the pixel format is converted.
            _sws = sws_getCachedContext(_sws, _frame->width, _frame->height, static_cast<AVPixelFormat>(_frame->format),
                                        _frame->width, _frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                        nullptr);
            Picture p{_frame->width, _frame->height, std::vector<uint8_t>(size_t(_frame->width) * _frame->height * 4)};
            uint8_t* dst[4] = {p.bgra.data()};
            // Rows are packed without padding, which lets Off walk the buffer as one flat run of
            // 4-byte pixels.
            int stride[4] = {_frame->width * 4};
            sws_scale(_sws, _frame->data, _frame->linesize, 0, _frame->height, dst, stride);
            Pictures.push_back(std::move(p));
        }
    }
    struct Picture {
        int width, height;
        std::vector<uint8_t> bgra;
        // Pixels further than tolerance from the colour.
        int Off(uint8_t b, uint8_t g, uint8_t r, int tolerance = 12) const {
            int n = 0;
            // The bytes are promoted to int before the subtraction, so negative differences work.
            // The alpha byte is not compared.
            for (size_t i = 0; i < bgra.size(); i += 4)
                n += std::abs(bgra[i] - b) > tolerance || std::abs(bgra[i + 1] - g) > tolerance ||
                     std::abs(bgra[i + 2] - r) > tolerance;
            return n;
        }
    };
    std::vector<Picture> Pictures;

private:
    AVCodecContext* _ctx;
    AVPacket* _pkt;
    AVFrame* _frame;
    SwsContext* _sws = nullptr;
};

struct Frames {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<uint8_t>> data;
    // Frames that arrived before the call count too, since the predicate looks at the total. The
    // result is false if n is not reached within 30 seconds.
    bool WaitFor(size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 30s, [&] { return data.size() >= n; });
    }
};

}  // namespace

TEST(RealCaptureOnX, TheSecondMonitorIsCapturedWithItsColourAndTheCursorFollowsTheFlag) {
    HALYARD_NEED_SERVICE("DISPLAY");
    XTestWindow left(0, 0, 1920, 1080, 0x000000);
    XTestWindow right(1920, 0, 1920, 1080, 0x2080e0);  // r 0x20, g 0x80, b 0xe0
    auto poster = CreateXTestEventPoster();
    // x 2880, y 540 is the middle of the second monitor, so the pointer is already in the picture
    // when the cursor is switched on.
    poster->PostMouseEvent(MouseEventType::MouseMoved, 1920 + 960, 540, MouseButton::Left);
    right.Settle(100ms);

    IDisplaySystem::SetDefault(CreateRandrDisplaySystem());
    auto videoHelper = std::make_shared<VideoHelper>(IDisplaySystem::Default());
    AppServices::VideoHelper = videoHelper;
    videoHelper->CursorVisibility(false);
    auto monitors = videoHelper->GetAvailableMonitors();
    ASSERT_EQ(monitors.size(), 2u);
    ASSERT_EQ(monitors[1]->X, 1920);

    SystemCapture capture;
    auto session = capture.SetCaptureSession(*monitors[1], VideoCodec::H264, AudioCodec::None, {1920, 1080}, 30);
    Frames frames;
    auto sub = session->Video()->FrameData().Subscribe([&](const VideoCaptureDelegateBase::CapturedFrame& f) {
        std::lock_guard lock(frames.mutex);
        frames.data.emplace_back(f.Data, f.Data + f.Metadata->DataLength);
        frames.cv.notify_all();
    });
    session->StartCapture();
    ASSERT_TRUE(frames.WaitFor(6));
    size_t hiddenCount;
    {
        std::lock_guard lock(frames.mutex);
        // At least 6, all captured with the cursor hidden. Waiting for 12 more leaves room for
        // frames already under way when the flag changes.
        hiddenCount = frames.data.size();
    }
    videoHelper->CursorVisibility(true);  // reaches the running screen input
    ASSERT_TRUE(frames.WaitFor(hiddenCount + 12));
    session->Dispose();
    videoHelper->CursorVisibility(false);  // after disposal nothing listens any more

    Decoder decoder(AV_CODEC_ID_H264);
    std::lock_guard lock(frames.mutex);
    for (auto& f : frames.data) decoder.Feed(f);
    // Nothing flushes the decoder, so it may keep back its last pictures.
    ASSERT_GE(decoder.Pictures.size(), hiddenCount);
    // Four pictures stay well inside the 6 or more taken before the switch. Off takes blue first,
    // so 0x2080e0 is passed as 0xe0, 0x80, 0x20.
    for (size_t i = 0; i < 4; ++i) {
        auto& p = decoder.Pictures[i];
        EXPECT_EQ(p.width, 1920);
        EXPECT_EQ(p.height, 1080);
        EXPECT_LT(p.Off(0xe0, 0x80, 0x20), 200) << "frame " << i << " shows more than the plain colour";
    }
    // The last pictures show the cursor over the middle of the monitor.
    auto& last = decoder.Pictures.back();
    // The tolerance is wider than the default 12, so that coding noise is not taken for the
    // cursor.
    EXPECT_GT(last.Off(0xe0, 0x80, 0x20, 40), 20);
    AppServices::VideoHelper = nullptr;
    IDisplaySystem::SetDefault(nullptr);
}
