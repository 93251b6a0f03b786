/*
 * Decides whether a media file can be used as stored or needs converting, and builds the
 * converter's command line from that decision. Decide turns the probed stream facts into separate
 * test flags plus the size, codec, frame rate and bit rate to announce. BuildTranscodingArguments
 * takes the same facts together with that decision, so both must describe one source.
 * ConverterRunArguments then adds a start position and an output path for a single run. No state
 * is kept between calls.
 */
#include "ConversionDecision.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "SizeFit.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

namespace Halyard::FFmpeg::detail {

namespace {

constexpr int32_t kVideoCodecAutomatic = 0;
constexpr int32_t kVideoCodecH264 = 1;
constexpr int32_t kVideoCodecHevc = 2;
constexpr int32_t kVideoCodecVp8 = 3;
constexpr int32_t kVideoCodecVp9 = 4;

// Level 6.0 and above is beyond what the headset's H.264 decoder takes.
constexpr int kMaxH264Level = 59;

const char* const kCopy = "copy";

}  // namespace

// One list serves both kinds of stream: Decide passes video and audio codec ids through it, so an
// id added here changes both tests.
bool IsSupportedCodec(int codecId) {
    switch (codecId) {
        case AV_CODEC_ID_H264:
        case AV_CODEC_ID_HEVC:
        case AV_CODEC_ID_VP8:
        case AV_CODEC_ID_VP9:
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_OPUS: return true;
        default: return false;
    }
}

// These are 4:2:0 layouts with 8 or 10 bits. Anything else, such as 4:2:2, 4:4:4 or an unknown
// format, makes Decide set the pixel format test on a source it judges.
bool IsSupportedPixelFormat(int pixelFormat) {
    switch (pixelFormat) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_NV12:
        case AV_PIX_FMT_YUV420P10LE:
        case AV_PIX_FMT_P010LE: return true;
        default: return false;
    }
}

// Returns 0 when no usable rate can be formed. 30000/1001 is about 29.97 and gives 30; 25/2 is
// 12.5 and gives 12.
int32_t FrameRateOf(int num, int den) {
    if (den == 0) return 0;
    const float rate = static_cast<float>(num) / static_cast<float>(den);
    // Has to precede the cast, because converting a float outside the int32_t range is undefined.
    if (!std::isfinite(rate) || rate <= 0.0f || rate > 100000.0f) return 0;
    return static_cast<int32_t>(std::nearbyint(rate));  // default rounding: halves to even
}

int32_t ClampBitrate(int64_t bitRate) {
    if (bitRate <= 0) return 0;
    // Saturates where a cast would lose bits: 3000000000 becomes 2147483647.
    if (bitRate > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(bitRate);
}

ConversionDecision Decide(const SourceFacts& facts, int32_t maxWidth, int32_t maxHeight, int32_t bitrateLimit,
                          bool forStreaming, int32_t transcodeCodec) {
    ConversionDecision d;
    d.Bitrate = ClampBitrate(facts.BitRate);
    // Converter output is exempt from the tests, so it is not sent for conversion again, while its
    // size, frame rate and bit rate are still filled in.
    const bool judge = !facts.ConverterOutput;
    if (facts.Video) {
        const VideoStreamFacts& v = *facts.Video;
        // A source exactly at the limit passes, and a limit of 0 or less turns the test off.
        d.BitrateTest = judge && forStreaming && bitrateLimit > 0 && d.Bitrate > bitrateLimit;
        // H.264 levels are stored as ten times their number: 5.2 is 52 and passes, 6.0 is 60 and
        // does not. A negative level, FFmpeg's mark for unknown, passes too.
        d.LevelTest = judge && v.CodecId == AV_CODEC_ID_H264 && v.Level > kMaxH264Level;
        d.PixelFormatTest = judge && !IsSupportedPixelFormat(v.PixelFormat);
        d.IsHDR = v.ColorPrimaries == AVCOL_PRI_BT2020;
        d.FrameRate = FrameRateOf(v.FrameRateNum, v.FrameRateDen);
        // Pixel counts, not sides, decide; 64-bit so hostile sizes cannot wrap.
        const int64_t width = std::clamp<int64_t>(v.Width, 0, std::numeric_limits<int32_t>::max());
        const int64_t height = std::clamp<int64_t>(v.Height, 0, std::numeric_limits<int32_t>::max());
        // With a maximum of 3840 by 2160, a 2160 by 3840 portrait video has the same 8294400
        // pixels and passes, although it is taller than maxHeight. The braces widen maxWidth
        // before the multiplication, so the limit cannot overflow 32 bits either.
        d.SizeTest = judge && width * height > int64_t{maxWidth} * maxHeight;
        if (d.SizeTest) {
            const auto [w, h] = FitSize(static_cast<int32_t>(width), static_cast<int32_t>(height), maxWidth, maxHeight);
            d.Width = w;
            d.Height = h;
        } else {
            d.Width = static_cast<int32_t>(width);
            d.Height = static_cast<int32_t>(height);
        }
        d.CodecTest = judge && !IsSupportedCodec(v.CodecId);
        if (d.VideoConverted()) {
            // Lowered only when the limit was exceeded; otherwise the source's own rate stays and
            // becomes the encoder's target.
            if (d.BitrateTest) d.Bitrate = std::min(d.Bitrate, bitrateLimit);
            d.Codec = transcodeCodec;
            // 4:2:0 encoders reject odd sizes: what is encoded, and announced, is the even size.
            if (d.Width % 2 != 0 || d.Height % 2 != 0) {
                // Rounds down, but not below 2: 1919 by 1079 becomes 1918 by 1078, and a side of 1
                // becomes 2.
                d.Width = std::max(2, d.Width - d.Width % 2);
                d.Height = std::max(2, d.Height - d.Height % 2);
                // Raised even when the pixel count fitted, because the argument builder adds the
                // scale filter only when this flag is set.
                d.SizeTest = true;
            }
        } else {
            switch (v.CodecId) {
                case AV_CODEC_ID_HEVC: d.Codec = kVideoCodecHevc; break;
                case AV_CODEC_ID_H264: d.Codec = kVideoCodecH264; break;
                case AV_CODEC_ID_VP8: d.Codec = kVideoCodecVp8; break;
                case AV_CODEC_ID_VP9: d.Codec = kVideoCodecVp9; break;
                default: d.Codec = kVideoCodecAutomatic; break;
            }
        }
    }
    unsigned used = facts.Video ? 1 : 0;
    for (const AudioStreamFacts& a : facts.Audio) {
        // One unsuitable track converts them all, since the builder emits a single audio codec
        // option. AAC at 44100 Hz counts when streaming but passes otherwise.
        if (judge && (!IsSupportedCodec(a.CodecId) || (forStreaming && a.SampleRate != 48000))) d.AudioConverted = true;
    }
    if (facts.HasBestAudio) ++used;
    // With one video, a best audio and a StreamCount of 3, used is 2 and the flag is set.
    d.ExtraStreams = judge && forStreaming && facts.StreamCount > used;
    return d;
}

std::vector<std::string> BuildTranscodingArguments(const std::string& path, const SourceFacts& facts,
                                                   const ConversionDecision& d, bool forStreaming,
                                                   const EncoderChoice& encoder) {
    // The source may be a playlist: like the libraries, the converter reads local files only.
    std::vector<std::string> args = {"-hide_banner",        "-nostdin", "-loglevel", "error",       "-y",
                                     "-protocol_whitelist", "file",     "-i",        "file:" + path};
    // The best video first, then every audio track in the source's order, so a source's audio
    // index maps onto the output by position.
    if (facts.Video) {
        args.insert(args.end(), {"-map", "0:" + std::to_string(facts.Video->StreamIndex)});
    }
    // The question mark makes the mapping optional, so a source without audio does not fail the
    // run.
    args.insert(args.end(), {"-map", "0:a?"});
    if (facts.Video) {
        if (d.VideoConverted()) {
            args.insert(args.end(), {"-c:v", encoder.Name});
            if (forStreaming) args.insert(args.end(), encoder.Options.begin(), encoder.Options.end());
            if (d.PixelFormatTest) args.insert(args.end(), {"-pix_fmt", "yuv420p"});
            if (d.SizeTest) {
                args.insert(args.end(), {"-vf", "scale=" + std::to_string(d.Width) + ":" + std::to_string(d.Height)});
            }
            // With an unknown bit rate (0) the option is left out and the encoder's own settings
            // decide.
            if (d.Bitrate > 0) args.insert(args.end(), {"-b:v", std::to_string(d.Bitrate)});
            // Regular key frames keep the growing output seekable.
            args.insert(args.end(), {"-force_key_frames", "expr:gte(t,n_forced*2)"});
        } else {
            args.insert(args.end(), {"-c:v", kCopy});
        }
    }
    if (d.AudioConverted) {
        if (forStreaming) {
            args.insert(args.end(), {"-c:a", "aac", "-ar", "48000"});
        } else {
            args.insert(args.end(), {"-c:a", "aac"});
        }
    } else {
        args.insert(args.end(), {"-c:a", kCopy});
    }
    // Matroska can be read while it grows; short clusters make written media visible soon.
    args.insert(args.end(), {"-sn", "-dn", "-f", "matroska", "-cluster_time_limit", "500", "-flush_packets", "1"});
    return args;
}

std::vector<std::string> ConverterRunArguments(const std::vector<std::string>& arguments, int64_t startMicroseconds,
                                               const std::string& outputPath) {
    std::vector<std::string> run;
    run.reserve(arguments.size() + 3);
    // The seek must stand before the "-i" inside arguments to apply to the input; after it, the
    // converter would decode and discard everything up to the position. A start of 0 needs no
    // seek.
    if (startMicroseconds > 0) {
        run.push_back("-ss");
        run.push_back(FormatConverterTime(startMicroseconds));
    }
    run.insert(run.end(), arguments.begin(), arguments.end());
    // Comes last because the converter applies output options to the file name that follows them.
    run.push_back("file:" + outputPath);
    return run;
}

// 3723500000 becomes "01:02:03.500000". Hours are not wrapped at 24 and may take more than two
// digits; even the largest int64_t fits the buffer.
std::string FormatConverterTime(int64_t microseconds) {
    if (microseconds < 0) microseconds = 0;
    const int64_t seconds = microseconds / 1000000;
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%06lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                  static_cast<long long>(microseconds % 1000000));
    return text;
}

}  // namespace Halyard::FFmpeg::detail
