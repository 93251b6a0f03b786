#pragma once
#include <Halyard/Networking/StreamingSource.h>
#include <Kestrel/VR/RenderPose.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Halyard::Networking {

struct FrameMetadataV2;

// Header of a frame packet for a headset without the newer record: 96 bytes, little-endian.
struct FrameMetadata {
    int64_t Timestamp = 0;
    int32_t FrameIndex = 0;
    StreamingSource Source = StreamingSource::Desktop;  // one byte and three zero bytes
    int32_t Reserved16 = 0;
    int16_t IsHdr = 0;
    int16_t Reserved22 = 0;
    bool IsDiscontinuity = false;
    uint8_t Reserved25 = 0;
    uint8_t Padding26[2] = {};
    float Reserved28 = 0;
    float Reserved32 = 0;
    ::Kestrel::VR::RenderPose Pose{};
    int32_t Reserved68[3] = {};
    int32_t Reserved80[3] = {};
    int32_t DataLength = 0;

    FrameMetadata() = default;
    // Video files.
    FrameMetadata(int64_t timestamp, StreamingSource source, bool discontinuity, bool hdr, int32_t length);
    // The first 36 bytes field by field, the pose converted, the reserved values and the length moved.
    explicit FrameMetadata(const FrameMetadataV2& v2);
};

static_assert(sizeof(FrameMetadata) == 96);
static_assert(std::is_trivially_copyable_v<FrameMetadata>);
static_assert(std::is_standard_layout_v<FrameMetadata>);
static_assert(offsetof(FrameMetadata, FrameIndex) == 8);
static_assert(offsetof(FrameMetadata, Source) == 12);
static_assert(offsetof(FrameMetadata, Reserved16) == 16);
static_assert(offsetof(FrameMetadata, IsHdr) == 20);
static_assert(offsetof(FrameMetadata, Reserved22) == 22);
static_assert(offsetof(FrameMetadata, IsDiscontinuity) == 24);
static_assert(offsetof(FrameMetadata, Reserved25) == 25);
static_assert(offsetof(FrameMetadata, Reserved28) == 28);
static_assert(offsetof(FrameMetadata, Reserved32) == 32);
static_assert(offsetof(FrameMetadata, Pose) == 36);
static_assert(offsetof(FrameMetadata, Reserved68) == 68);
static_assert(offsetof(FrameMetadata, Reserved80) == 80);
static_assert(offsetof(FrameMetadata, DataLength) == 92);

}  // namespace Halyard::Networking
