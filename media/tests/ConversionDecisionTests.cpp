// Whether a file goes to the headset as it is, and the converter arguments when it does not.
#include <gtest/gtest.h>

#include "ConversionDecision.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

namespace Halyard::FFmpeg::detail {
namespace {

using Args = std::vector<std::string>;

VideoStreamFacts H264(int64_t w = 1920, int64_t h = 1080, int level = 41, int pixfmt = AV_PIX_FMT_YUV420P) {
    VideoStreamFacts v;
    v.StreamIndex = 0;
    v.CodecId = AV_CODEC_ID_H264;
    v.Level = level;
    v.PixelFormat = pixfmt;
    v.Width = w;
    v.Height = h;
    v.FrameRateNum = 30000;
    v.FrameRateDen = 1001;
    return v;
}

AudioStreamFacts Aac(int index, int rate = 48000) { return AudioStreamFacts{index, AV_CODEC_ID_AAC, 2, rate, "eng"}; }

SourceFacts File(std::optional<VideoStreamFacts> video, std::vector<AudioStreamFacts> audio, int64_t bitRate = 8000000,
                 unsigned extra = 0) {
    SourceFacts f;
    f.BitRate = bitRate;
    f.Video = video;
    f.Audio = audio;
    f.HasBestAudio = !audio.empty();
    f.StreamCount = (video ? 1u : 0u) + static_cast<unsigned>(audio.size()) + extra;
    return f;
}

const EncoderChoice kEncoder{"libx264", {"-preset", "veryfast"}, 1};
const Args kHead = {"-hide_banner",        "-nostdin", "-loglevel", "error",          "-y",
                    "-protocol_whitelist", "file",     "-i",        "file:/v/a b.mp4"};
const Args kTail = {"-sn", "-dn", "-f", "matroska", "-cluster_time_limit", "500", "-flush_packets", "1"};

Args Expected(std::initializer_list<Args> middle) {
    Args all = kHead;
    for (const auto& m : middle) all.insert(all.end(), m.begin(), m.end());
    all.insert(all.end(), kTail.begin(), kTail.end());
    return all;
}

const Args kMapVideoAndAudio = {"-map", "0:0", "-map", "0:a?"};
const Args kKeyFrames = {"-force_key_frames", "expr:gte(t,n_forced*2)"};

struct Row {
    const char* name;
    SourceFacts facts;
    int32_t bitrateLimit;
    bool forStreaming;
    bool converted;
    int32_t codec;  // VideoCodec reported
    int32_t width, height, bitrate;
    Args arguments;  // empty when not converted
};

class ConversionDecisionTable : public ::testing::TestWithParam<Row> {};

TEST_P(ConversionDecisionTable, DecidesAndBuildsArguments) {
    const Row& row = GetParam();
    const ConversionDecision d = Decide(row.facts, 5760, 2880, row.bitrateLimit, row.forStreaming, 1);
    EXPECT_EQ(d.NeedsConversion(), row.converted);
    EXPECT_EQ(d.Codec, row.codec);
    EXPECT_EQ(d.Width, row.width);
    EXPECT_EQ(d.Height, row.height);
    EXPECT_EQ(d.Bitrate, row.bitrate);
    if (row.converted) {
        EXPECT_EQ(BuildTranscodingArguments("/v/a b.mp4", row.facts, d, row.forStreaming, kEncoder), row.arguments);
    }
}

const Row kRows[] = {
    {"DirectH264", File(H264(), {Aac(1)}), 20000000, true, false, 1, 1920, 1080, 8000000, {}},
    {"BitrateOverLimitStreaming", File(H264(), {Aac(1)}), 5000000, true, true, 1, 1920, 1080, 5000000,
     Expected({kMapVideoAndAudio,
               {"-c:v", "libx264", "-preset", "veryfast", "-b:v", "5000000"},
               kKeyFrames,
               {"-c:a", "copy"}})},
    {"BitrateOverLimitDownload", File(H264(), {Aac(1)}), 5000000, false, false, 1, 1920, 1080, 8000000, {}},
    {"Level52Direct", File(H264(1920, 1080, 52), {Aac(1)}), 0, true, false, 1, 1920, 1080, 8000000, {}},
    {"Level60Converted", File(H264(1920, 1080, 60), {Aac(1)}), 0, true, true, 1, 1920, 1080, 8000000,
     Expected({kMapVideoAndAudio,
               {"-c:v", "libx264", "-preset", "veryfast", "-b:v", "8000000"},
               kKeyFrames,
               {"-c:a", "copy"}})},
    {"PixelFormat422", File(H264(1920, 1080, 41, AV_PIX_FMT_YUV422P), {Aac(1)}), 0, false, true, 1, 1920, 1080, 8000000,
     Expected({kMapVideoAndAudio,
               {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "8000000"},
               kKeyFrames,
               {"-c:a", "copy"}})},
    {"TooManyPixelsFitted", File(H264(7680, 3840), {Aac(1)}), 0, true, true, 1, 5760, 2880, 8000000,
     Expected({kMapVideoAndAudio,
               {"-c:v", "libx264", "-preset", "veryfast", "-vf", "scale=5760:2880", "-b:v", "8000000"},
               kKeyFrames,
               {"-c:a", "copy"}})},
    {"WideButFewPixelsKeepsSize", File(H264(6000, 1000), {Aac(1)}), 0, true, false, 1, 6000, 1000, 8000000, {}},
    {"OddSizeEncodedEven",
     File(VideoStreamFacts{0, AV_CODEC_ID_MPEG4, -99, AV_PIX_FMT_YUV420P, 321, 241, 25, 1, 2}, {}), 0, false, true, 1,
     320, 240, 8000000,
     Expected({kMapVideoAndAudio,
               {"-c:v", "libx264", "-vf", "scale=320:240", "-b:v", "8000000"},
               kKeyFrames,
               {"-c:a", "copy"}})},
    {"UnsupportedAudioStreaming", File(H264(), {AudioStreamFacts{1, AV_CODEC_ID_MP3, 2, 48000, ""}}), 0, true, true, 1,
     1920, 1080, 8000000, Expected({kMapVideoAndAudio, {"-c:v", "copy", "-c:a", "aac", "-ar", "48000"}})},
    {"UnsupportedAudioDownload", File(H264(), {AudioStreamFacts{1, AV_CODEC_ID_MP3, 2, 48000, ""}}), 0, false, true, 1,
     1920, 1080, 8000000, Expected({kMapVideoAndAudio, {"-c:v", "copy", "-c:a", "aac"}})},
    {"Audio44kStreaming", File(H264(), {Aac(1, 44100)}), 0, true, true, 1, 1920, 1080, 8000000,
     Expected({kMapVideoAndAudio, {"-c:v", "copy", "-c:a", "aac", "-ar", "48000"}})},
    {"Audio44kDownload", File(H264(), {Aac(1, 44100)}), 0, false, false, 1, 1920, 1080, 8000000, {}},
    {"SecondAudioTrackStreaming", File(H264(), {Aac(1), Aac(2)}), 0, true, true, 1, 1920, 1080, 8000000,
     Expected({kMapVideoAndAudio, {"-c:v", "copy", "-c:a", "copy"}})},
    {"SecondAudioTrackDownload", File(H264(), {Aac(1), Aac(2)}), 0, false, false, 1, 1920, 1080, 8000000, {}},
    {"SubtitleStreamStreaming", File(H264(), {Aac(1)}, 8000000, 1), 0, true, true, 1, 1920, 1080, 8000000,
     Expected({kMapVideoAndAudio, {"-c:v", "copy", "-c:a", "copy"}})},
    {"Vp9Direct",
     File(VideoStreamFacts{0, AV_CODEC_ID_VP9, -99, AV_PIX_FMT_YUV420P, 1280, 720, 30, 1, 2},
          {AudioStreamFacts{1, AV_CODEC_ID_OPUS, 2, 48000, ""}}),
     0,
     true,
     false,
     4,
     1280,
     720,
     8000000,
     {}},
    {"AudioOnlyMp3", File(std::nullopt, {AudioStreamFacts{0, AV_CODEC_ID_MP3, 2, 44100, ""}}, 320000), 0, true, true, 0,
     0, 0, 320000, Expected({{"-map", "0:a?", "-c:a", "aac", "-ar", "48000"}})},
    {"HugeBitrateClamped", File(H264(), {Aac(1)}, int64_t{1} << 40), 0, false, false, 1, 1920, 1080, INT32_MAX, {}},
};

INSTANTIATE_TEST_SUITE_P(Rows, ConversionDecisionTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConversionDecision, ConverterOutputIsDescribedAsStoredAndNeverConvertedAgain) {
    // Output probed before its first packets: no pixel format or level yet; and whatever else
    // would send a source to the converter.
    const SourceFacts cases[] = {
        File(H264(160, 120, -99, AV_PIX_FMT_NONE), {Aac(1)}),
        File(H264(7680, 3840, 60), {Aac(1, 44100), AudioStreamFacts{2, AV_CODEC_ID_NONE, 0, 0, ""}}, 90000000, 1),
    };
    for (SourceFacts facts : cases) {
        facts.ConverterOutput = true;
        const ConversionDecision d = Decide(facts, 5760, 2880, 5000000, true, 2);
        EXPECT_FALSE(d.NeedsConversion());
        EXPECT_EQ(d.Codec, 1);  // as stored, not the converter's codec
        EXPECT_EQ(d.Width, facts.Video->Width);
        EXPECT_EQ(d.Height, facts.Video->Height);
        EXPECT_EQ(d.Bitrate, ClampBitrate(facts.BitRate));
    }
}

TEST(ConversionDecision, HostileSizesDoNotWrap) {
    // 65536 x 65536 wraps a 32-bit product to 0.
    const ConversionDecision d = Decide(File(H264(65536, 65536), {}), 5760, 2880, 0, false, 1);
    EXPECT_TRUE(d.SizeTest);
    EXPECT_LE(int64_t{d.Width} * d.Height, int64_t{5760} * 2880);
}

TEST(ConversionDecision, TranscodeCodecIsReportedForConvertedVideo) {
    const ConversionDecision d = Decide(File(H264(1920, 1080, 60), {}), 5760, 2880, 0, true, 2);
    EXPECT_EQ(d.Codec, 2);
}

TEST(ConversionDecision, FrameRateRoundsHalfToEvenAndSurvivesZeroDenominator) {
    EXPECT_EQ(FrameRateOf(30000, 1001), 30);
    EXPECT_EQ(FrameRateOf(5, 2), 2);  // 2.5 -> 2
    EXPECT_EQ(FrameRateOf(7, 2), 4);  // 3.5 -> 4
    EXPECT_EQ(FrameRateOf(25, 0), 0);
    EXPECT_EQ(FrameRateOf(INT32_MAX, 1), 0);
}

TEST(ConverterRun, StartPositionGoesFirstAndOutputIsAFileUrl) {
    const Args base = {"-i", "file:-x.mp4"};
    EXPECT_EQ(ConverterRunArguments(base, 0, "/tmp/out"), (Args{"-i", "file:-x.mp4", "file:/tmp/out"}));
    EXPECT_EQ(ConverterRunArguments(base, 3723456789, "/tmp/out"),
              (Args{"-ss", "01:02:03.456789", "-i", "file:-x.mp4", "file:/tmp/out"}));
    EXPECT_EQ(FormatConverterTime(-5), "00:00:00.000000");
}

}  // namespace
}  // namespace Halyard::FFmpeg::detail
