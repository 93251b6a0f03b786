// Thumbnails through the real prober and converter, checked by decoding the JPEG they return.
#include <gtest/gtest.h>

#include <filesystem>

#include <Halyard/FFmpeg/ThumbnailGenerator.h>

#include "MediaTestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Halyard::FFmpeg {
namespace {

using Testing::MediaLibrary;

struct Decoded {
    int Width = 0;
    int Height = 0;
    int Y = 0, U = 0, V = 0;  // at the centre
};

// Decodes one JPEG and samples its centre pixel. If the decoder cannot open or rejects the data,
// the fields stay zero, which fails the size checks and is neither red nor blue.
Decoded DecodeJpeg(const std::vector<uint8_t>& bytes) {
    Decoded d;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        // The packet gets its own buffer, with the padding that libavcodec requires after the
        // data.
        av_new_packet(pkt, static_cast<int>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), pkt->data);
        if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0) {
            d.Width = frame->width;
            d.Height = frame->height;
            const int x = frame->width / 2, y = frame->height / 2;
            // Rows are linesize bytes apart, which may be more than the width.
            d.Y = frame->data[0][y * frame->linesize[0] + x];
            // The chroma planes are read at half resolution both ways: for 220x166 the centre is
            // 110,83 in Y and 55,41 in U and V.
            d.U = frame->data[1][(y / 2) * frame->linesize[1] + x / 2];
            d.V = frame->data[2][(y / 2) * frame->linesize[2] + x / 2];
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return d;
}

// 128 is neutral chroma. Full-range BT.601 red is about U 85, V 255 and blue about U 255, V 107,
// so the limits leave room for compression loss.
bool IsRed(const Decoded& d) { return d.V > 200 && d.U < 128; }
bool IsBlue(const Decoded& d) { return d.U > 200 && d.V < 128; }

// Red for the first half second, then blue up to ten seconds: a tenth of the way in is blue.
std::string RedThenBlue() {
    // Five red frames and 95 blue ones at 10 fps. The colour of a thumbnail therefore tells
    // whether it came from the start or from the one-second mark.
    return MediaLibrary::Get().Make("red_then_blue.mp4",
                                    {"-f", "lavfi", "-i", "color=c=red:s=320x240:r=10:d=0.5", "-f", "lavfi", "-i",
                                     "color=c=blue:s=320x240:r=10:d=9.5", "-filter_complex", "[0][1]concat=n=2:v=1:a=0",
                                     "-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p"});
}

size_t ThumbFilesIn(const std::filesystem::path& folder) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        // rfind limited to position 0 is a prefix test, and its true or false adds 1 or 0.
        n += e.path().filename().string().rfind("halyard-thumb-", 0) == 0;
    }
    return n;
}

class Thumbnails : public ::testing::Test {
protected:
    void SetUp() override {
        // Temporary images go to a private folder so leftovers can be counted.
        _saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        // _tmp was built before this runs, so it lies under the original temporary directory and
        // not inside itself.
        setenv("TMPDIR", _tmp.Path().c_str(), 1);
    }
    void TearDown() override {
        // With nothing saved the variable is removed instead of being set to an empty value.
        if (_saved.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", _saved.c_str(), 1);
        }
        // The probe path is set through a static call and would otherwise carry over into the next
        // test.
        ThumbnailGenerator::SetProbePath("");
    }
    Testing::TempFolder _tmp;
    std::string _saved;
};

TEST_F(Thumbnails, FrameFromATenthOfTheDurationAtTheRequestedWidth) {
    const std::string file = RedThenBlue();
    // Starts at a value no image can have, so the check below shows that Create wrote it.
    int32_t length = -1;
    const auto image = ThumbnailGenerator::Create(file, 220, length);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(length, static_cast<int32_t>(image.size()));
    const Decoded d = DecodeJpeg(image);
    EXPECT_EQ(d.Width, 220);
    EXPECT_EQ(d.Height, 166);  // 240 * 220 / 320 = 165, rounded to even
    EXPECT_TRUE(IsBlue(d)) << "Y " << d.Y << " U " << d.U << " V " << d.V;
    EXPECT_EQ(ThumbFilesIn(_tmp.Path()), 0u);
}

TEST_F(Thumbnails, WithoutTheProberTheFirstFrameIsUsed) {
    // With no duration to take a tenth of, the position falls back to zero, where the clip is
    // still red.
    ThumbnailGenerator::SetProbePath((_tmp.Path() / "no-such-prober").string());
    int32_t length = 0;
    const auto image = ThumbnailGenerator::Create(RedThenBlue(), 100, length);
    ASSERT_FALSE(image.empty());
    const Decoded d = DecodeJpeg(image);
    EXPECT_EQ(d.Width, 100);
    EXPECT_TRUE(IsRed(d)) << "Y " << d.Y << " U " << d.U << " V " << d.V;
}

TEST_F(Thumbnails, MissingFileOrBadWidthGivesNothingAndLeavesNothing) {
    // Width 220 is valid and is paired with a missing file; the other three widths are bad and get
    // a real file, so each case has just one reason to fail.
    for (int32_t width : {220, 0, -5, ThumbnailGenerator::MaxWidth + 1}) {
        int32_t length = -1;
        const std::string file = width == 220 ? (_tmp.Path() / "missing.mp4").string() : RedThenBlue();
        EXPECT_TRUE(ThumbnailGenerator::Create(file, width, length).empty()) << width;
        EXPECT_EQ(length, 0);
    }
    EXPECT_EQ(ThumbFilesIn(_tmp.Path()), 0u);
}

TEST_F(Thumbnails, NameWithQuotesSpacesAndLeadingDash) {
    // The name must reach both programs as one argument, with its quotes, spaces and dollar sign
    // intact.
    const auto name = _tmp.Path() / "-y 'a' \"b\" ; $(touch x) .mp4";
    std::filesystem::copy_file(RedThenBlue(), name);
    int32_t length = 0;
    const auto image = ThumbnailGenerator::Create(name.string(), 64, length);
    ASSERT_FALSE(image.empty());
    // Blue also shows that the prober coped with the name, since a failed probe would give the red
    // first frame.
    EXPECT_TRUE(IsBlue(DecodeJpeg(image)));
    EXPECT_FALSE(std::filesystem::exists(_tmp.Path() / "x"));
}

TEST_F(Thumbnails, PlaylistsCannotMakeTheProgramsReachTheNetwork) {
    Testing::LoopbackListener listener;
    int32_t length = 0;
    // The playlist itself is a readable local file, so a result would need its only segment, which
    // lies at the listener's address.
    EXPECT_TRUE(ThumbnailGenerator::Create(Testing::WriteRemotePlaylist(_tmp, listener.Port()), 64, length).empty());
    EXPECT_FALSE(listener.WasContacted());
}

TEST(ThumbnailProbe, PositionIsATenthOfTheDurationReadInTheCLocale) {
    bool flag = true;
    // 100 seconds gives 10. Starting the flag at true shows that this call clears it.
    EXPECT_EQ(ThumbnailGenerator::PositionFromProbe("bt709\n100.000000\n", flag), "00:00:10.000000");
    EXPECT_FALSE(flag);
    // 7384.5 / 10 = 738.45 seconds, which is 12 minutes and 18.45 seconds. Windows line endings
    // must not disturb either line.
    EXPECT_EQ(ThumbnailGenerator::PositionFromProbe("smpte2084\r\n7384.5\r\n", flag), "00:12:18.450000");
    EXPECT_TRUE(flag);
    // Among these are a decimal comma, values that are not finite, a negative, one too large for a
    // time and a number with trailing letters; each must give position zero.
    for (const char* bad : {"", "\n\n", "N/A", "12,5", "nan", "inf", "-3", "1e300", "12.5abc"}) {
        EXPECT_EQ(ThumbnailGenerator::PositionFromProbe(bad, flag), "00:00:00.000000") << bad;
    }
}

}  // namespace
}  // namespace Halyard::FFmpeg
