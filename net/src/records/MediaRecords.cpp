/*
 * Constructs and converts the records that describe video formats and frames. VideoFormat can
 * carry either a bounds rectangle or a 64-bit duration in the same fields, and FrameMetadata can
 * be built from the V2 record. Fields that a constructor does not list keep the defaults from
 * their declarations.
 */
#include <Halyard/Networking/FrameMetadata.h>
#include <Halyard/Networking/FrameMetadataV2.h>
#include <Halyard/Networking/VideoCodec.h>
#include <Halyard/Networking/VideoFormat.h>

#include <cstring>

namespace Halyard::Networking {

std::string DisplayName(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::Automatic: return "Automatic";
        case VideoCodec::H264: return "H.264";
        case VideoCodec::HEVC: return "HEVC";
        case VideoCodec::VP8: return "VP8";
        case VideoCodec::VP9: return "VP9";
    }
    // The switch has no default, so a codec value outside the cases ends up here and is shown as
    // its decimal number.
    return std::to_string(static_cast<int32_t>(codec));
}

VideoFormat::VideoFormat(StreamingSource source, VideoCodec codec, int32_t frameRate, int32_t frameWidth,
                         int32_t frameHeight, int32_t boundsX, int32_t boundsY, int32_t boundsWidth,
                         int32_t boundsHeight)
    : Source(source),
      Codec(codec),
      FrameRate(frameRate),
      FrameWidth(frameWidth),
      FrameHeight(frameHeight),
      BoundsX(boundsX),
      BoundsY(boundsY),
      BoundsWidth(boundsWidth),
      BoundsHeight(boundsHeight) {}

// Splits the duration over two fields: the high 32 bits go to BoundsX, the low 32 to BoundsY.
// 5,000,000,000 gives 1 and 705,032,704. Width and height of the bounds become 0.
VideoFormat::VideoFormat(StreamingSource source, VideoCodec codec, int32_t frameRate, int32_t frameWidth,
                         int32_t frameHeight, int64_t durationMicroseconds)
    : VideoFormat(source, codec, frameRate, frameWidth, frameHeight,
                  static_cast<int32_t>(static_cast<uint64_t>(durationMicroseconds) >> 32),
                  static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(durationMicroseconds))), 0, 0) {}

VideoFormat::VideoFormat(int32_t frameWidth, int32_t frameHeight) : FrameWidth(frameWidth), FrameHeight(frameHeight) {}

// One shared instance, built on the first call; the language makes that first construction
// thread-safe.
const VideoFormat& VideoFormat::Default() {
    static const VideoFormat format(1920, 1080);
    return format;
}

int64_t VideoFormat::DurationMicroseconds() const {
    // The casts to uint32_t prevent sign extension. For 3,000,000,000 BoundsY holds
    // -1,294,967,296, which would otherwise fill the upper half with ones. On a format built with
    // real bounds the result is no duration.
    return static_cast<int64_t>((uint64_t(uint32_t(BoundsX)) << 32) | uint64_t(uint32_t(BoundsY)));
}

FrameMetadata::FrameMetadata(int64_t timestamp, StreamingSource source, bool discontinuity, bool hdr, int32_t length)
    : Timestamp(timestamp), Source(source), IsHdr(hdr ? 1 : 0), IsDiscontinuity(discontinuity), DataLength(length) {}

// Copies the raw IsHdr number as it is, while the constructor above reduces its flag to 1 or 0.
// The pose goes through an explicit cast to the older type.
FrameMetadata::FrameMetadata(const FrameMetadataV2& v2)
    : Timestamp(v2.Timestamp),
      FrameIndex(v2.FrameIndex),
      Source(v2.Source),
      Reserved16(v2.Reserved16),
      IsHdr(v2.IsHdr),
      Reserved22(v2.Reserved22),
      IsDiscontinuity(v2.IsDiscontinuity),
      Reserved25(v2.Reserved25),
      Reserved28(v2.Reserved28),
      Reserved32(v2.Reserved32),
      Pose(static_cast<Kestrel::VR::RenderPose>(v2.Pose)),
      DataLength(v2.DataLength) {
    // The sizes come from the destination arrays, so the V2 arrays must be at least as long; keep
    // both records in step when changing either.
    std::memcpy(Reserved68, v2.Reserved128, sizeof Reserved68);
    std::memcpy(Reserved80, v2.Reserved140, sizeof Reserved80);
}

FrameMetadataV2::FrameMetadataV2(int64_t timestamp, StreamingSource source, bool discontinuity, bool hdr,
                                 int32_t length)
    : Timestamp(timestamp), Source(source), IsHdr(hdr ? 1 : 0), IsDiscontinuity(discontinuity), DataLength(length) {}

// Takes isHdr as the raw 16-bit value, not a bool, and leaves Pose and DataLength at their
// defaults for the caller to set.
FrameMetadataV2::FrameMetadataV2(int64_t timestamp, int32_t frameIndex, StreamingSource source, int32_t reserved16,
                                 int16_t isHdr, int16_t reserved22, bool isDiscontinuity)
    : Timestamp(timestamp),
      FrameIndex(frameIndex),
      Source(source),
      Reserved16(reserved16),
      IsHdr(isHdr),
      Reserved22(reserved22),
      IsDiscontinuity(isDiscontinuity) {}

}  // namespace Halyard::Networking
