#pragma once
// What the reader learns about a file and whether the headset can take it as it is. Kept apart
// from FFmpeg's structures so the rules can be checked row by row.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Halyard::FFmpeg::detail {

struct VideoStreamFacts {
    int StreamIndex = -1;
    int CodecId = 0;  // AVCodecID
    int Level = -99;
    int PixelFormat = -1;  // AVPixelFormat
    int64_t Width = 0;
    int64_t Height = 0;
    int FrameRateNum = 0;
    int FrameRateDen = 0;
    int ColorPrimaries = 2;  // AVCOL_PRI_UNSPECIFIED
};

struct AudioStreamFacts {
    int StreamIndex = -1;
    int CodecId = 0;
    int Channels = 0;
    int SampleRate = 0;
    std::string Language;
};

struct SourceFacts {
    int64_t BitRate = 0;  // container bit rate, 0 when unknown
    std::optional<VideoStreamFacts> Video;
    std::vector<AudioStreamFacts> Audio;  // every audio stream, in index order
    bool HasBestAudio = false;            // FFmpeg found an audio stream to play
    unsigned StreamCount = 0;
    // The converter's own output, written for the headset: described as stored, never converted
    // again (while it grows its parameters may still be incomplete).
    bool ConverterOutput = false;
};

struct EncoderChoice {
    std::string Name;
    std::vector<std::string> Options;
    int Codec = 1;  // VideoCodec of what it writes
};

struct ConversionDecision {
    bool BitrateTest = false;
    bool LevelTest = false;
    bool PixelFormatTest = false;
    bool SizeTest = false;
    bool CodecTest = false;
    bool AudioConverted = false;
    bool ExtraStreams = false;
    int32_t Bitrate = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t FrameRate = 0;
    int32_t Codec = 0;  // VideoCodec
    bool IsHDR = false;

    bool VideoConverted() const { return BitrateTest || LevelTest || PixelFormatTest || SizeTest || CodecTest; }
    bool NeedsConversion() const { return VideoConverted() || AudioConverted || ExtraStreams; }
};

bool IsSupportedCodec(int codecId);
bool IsSupportedPixelFormat(int pixelFormat);
int32_t FrameRateOf(int num, int den);
int32_t ClampBitrate(int64_t bitRate);

// maxWidth/maxHeight: the headset's largest video; the caller asks the headset table for them.
ConversionDecision Decide(const SourceFacts& facts, int32_t maxWidth, int32_t maxHeight, int32_t bitrateLimit,
                          bool forStreaming, int32_t transcodeCodec);

// The converter's arguments for the whole file; a run adds its start position in front and its
// output file behind (ConverterRunArguments).
std::vector<std::string> BuildTranscodingArguments(const std::string& path, const SourceFacts& facts,
                                                   const ConversionDecision& decision, bool forStreaming,
                                                   const EncoderChoice& encoder);

std::vector<std::string> ConverterRunArguments(const std::vector<std::string>& arguments, int64_t startMicroseconds,
                                               const std::string& outputPath);

// "HH:MM:SS.ffffff", the converter's time syntax; negative values give zero.
std::string FormatConverterTime(int64_t microseconds);

}  // namespace Halyard::FFmpeg::detail
