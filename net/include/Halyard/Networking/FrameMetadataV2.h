/*
 * Pins the memory layout of a frame packet header so that the record can be handled as raw bytes.
 * Member order and named padding set the positions, and the assertions stop the build if the size
 * or a checked offset moves. FrameMetadata can be built from this record, so a change to the
 * fields they share has to be made in both.
 */
#pragma once
#include <Halyard/Networking/StreamingSource.h>
#include <Kestrel/VR/RenderPoseV2.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Halyard::Networking {

// Header of a frame packet for a headset that accepts it: 160 bytes, little-endian. Bytes 0 to
// 35 are laid out as in FrameMetadata.
struct FrameMetadataV2 {
    int64_t Timestamp = 0;
    int32_t FrameIndex = 0;
    StreamingSource Source = StreamingSource::Desktop;  // one byte and three zero bytes
    int32_t Reserved16 = 0;
    int16_t IsHdr = 0;
    int16_t Reserved22 = 0;
    bool IsDiscontinuity = false;
    uint8_t Reserved25 = 0;
    // Named so that the two bytes before the float at offset 28 start as zero instead of being
    // unspecified compiler padding.
    uint8_t Padding26[2] = {};
    float Reserved28 = 0;
    float Reserved32 = 0;
    ::Kestrel::VR::RenderPoseV2 Pose{};
    // The pose fills offsets 36 to 128, which is 92 bytes; a pose of another size would fail the
    // offset checks below.
    int32_t Reserved128[3] = {};
    int32_t Reserved140[3] = {};
    int32_t DataLength = 0;
    // DataLength ends at 156, and the 8-byte alignment of Timestamp rounds the size up to 160;
    // naming these four bytes gives them a zero value.
    uint8_t Padding156[4] = {};

    FrameMetadataV2() = default;
    // Video files.
    FrameMetadataV2(int64_t timestamp, StreamingSource source, bool discontinuity, bool hdr, int32_t length);
    // Desktop capture; the data length is set afterwards.
    FrameMetadataV2(int64_t timestamp, int32_t frameIndex, StreamingSource source, int32_t reserved16, int16_t isHdr,
                    int16_t reserved22, bool isDiscontinuity);
};

static_assert(sizeof(FrameMetadataV2) == 160);
static_assert(std::is_trivially_copyable_v<FrameMetadataV2>);
static_assert(std::is_standard_layout_v<FrameMetadataV2>);
static_assert(offsetof(FrameMetadataV2, FrameIndex) == 8);
static_assert(offsetof(FrameMetadataV2, Source) == 12);
static_assert(offsetof(FrameMetadataV2, Reserved16) == 16);
static_assert(offsetof(FrameMetadataV2, IsHdr) == 20);
static_assert(offsetof(FrameMetadataV2, Reserved22) == 22);
static_assert(offsetof(FrameMetadataV2, IsDiscontinuity) == 24);
static_assert(offsetof(FrameMetadataV2, Reserved28) == 28);
static_assert(offsetof(FrameMetadataV2, Reserved32) == 32);
static_assert(offsetof(FrameMetadataV2, Pose) == 36);
static_assert(offsetof(FrameMetadataV2, Reserved128) == 128);
static_assert(offsetof(FrameMetadataV2, Reserved140) == 140);
static_assert(offsetof(FrameMetadataV2, DataLength) == 152);
static_assert(offsetof(FrameMetadataV2, Padding156) == 156);

}  // namespace Halyard::Networking
