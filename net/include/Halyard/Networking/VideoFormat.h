#pragma once
#include <Halyard/Networking/StreamingSource.h>
#include <Halyard/Networking/VideoCodec.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Halyard::Networking {

// The video channel's format record, sent as its little-endian memory image (36 bytes).
struct VideoFormat {
    StreamingSource Source = StreamingSource::Desktop;  // one byte and three zero bytes
    VideoCodec Codec = VideoCodec::Automatic;
    int32_t FrameRate = 0;
    int32_t FrameWidth = 0;
    int32_t FrameHeight = 0;
    // Desktop: the captured area. Video file: BoundsX and BoundsY hold the high and low 32 bits
    // of the duration in microseconds, the size is 0.
    int32_t BoundsX = 0;
    int32_t BoundsY = 0;
    int32_t BoundsWidth = 0;
    int32_t BoundsHeight = 0;

    VideoFormat() = default;
    VideoFormat(StreamingSource source, VideoCodec codec, int32_t frameRate, int32_t frameWidth, int32_t frameHeight,
                int32_t boundsX, int32_t boundsY, int32_t boundsWidth, int32_t boundsHeight);
    VideoFormat(StreamingSource source, VideoCodec codec, int32_t frameRate, int32_t frameWidth, int32_t frameHeight,
                int64_t durationMicroseconds);
    VideoFormat(int32_t frameWidth, int32_t frameHeight);

    // 1920 x 1080, everything else 0.
    static const VideoFormat& Default();

    // Video files: the duration rebuilt from BoundsX and BoundsY.
    int64_t DurationMicroseconds() const;

    friend bool operator==(const VideoFormat& a, const VideoFormat& b) {
        return a.Source == b.Source && a.Codec == b.Codec && a.FrameRate == b.FrameRate &&
               a.FrameWidth == b.FrameWidth && a.FrameHeight == b.FrameHeight && a.BoundsX == b.BoundsX &&
               a.BoundsY == b.BoundsY && a.BoundsWidth == b.BoundsWidth && a.BoundsHeight == b.BoundsHeight;
    }
};

static_assert(sizeof(VideoFormat) == 36);
static_assert(std::is_trivially_copyable_v<VideoFormat>);
static_assert(std::is_standard_layout_v<VideoFormat>);
static_assert(offsetof(VideoFormat, Codec) == 4);
static_assert(offsetof(VideoFormat, FrameRate) == 8);
static_assert(offsetof(VideoFormat, FrameWidth) == 12);
static_assert(offsetof(VideoFormat, FrameHeight) == 16);
static_assert(offsetof(VideoFormat, BoundsX) == 20);
static_assert(offsetof(VideoFormat, BoundsY) == 24);
static_assert(offsetof(VideoFormat, BoundsWidth) == 28);
static_assert(offsetof(VideoFormat, BoundsHeight) == 32);

}  // namespace Halyard::Networking
