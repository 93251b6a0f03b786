/*
 * Compares the in-memory bytes of the media records with hand-written images, because their field
 * offsets, byte order and zeroed gaps are what the tests hold fixed. Image turns a record into
 * bytes, and the tests look at those bytes or at the fields. They also cover how a duration shares
 * the bounds fields and how the newer frame header converts to the older one.
 */
#include <Halyard/Networking/AudioFormat.h>
#include <Halyard/Networking/FrameMetadata.h>
#include <Halyard/Networking/FrameMetadataV2.h>
#include <Halyard/Networking/VideoFormat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Halyard::Networking;

namespace {

// Copies the object as it lies in memory, padding included, so a record that leaves a gap unset
// would fail the comparisons.
template <class T>
std::vector<uint8_t> Image(const T& value) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

TEST(MediaRecords, VideoFormatImageIsLittleEndianWithZeroPadding) {
    VideoFormat f(StreamingSource::VideoFile, VideoCodec::HEVC, 60, 3840, 2160, 0x11223344, -2, 1920, 1080);
    // Nine 32-bit values, low byte first: 3840 is 0x0F00 and appears as 0x00, 0x0F, and -2 appears
    // as 0xFE and three 0xFF.
    const std::vector<uint8_t> expected = {2,    0,    0,    0,    2,    0,    0, 0, 60,   0,    0,    0,
                                           0x00, 0x0F, 0,    0,    0x70, 0x08, 0, 0, 0x44, 0x33, 0x22, 0x11,
                                           0xFE, 0xFF, 0xFF, 0xFF, 0x80, 0x07, 0, 0, 0x38, 0x04, 0,    0};
    EXPECT_EQ(Image(f), expected);
    EXPECT_EQ(VideoFormat::Default(), VideoFormat(1920, 1080));
    EXPECT_NE(VideoFormat::Default(), VideoFormat(1920, 1081));
}

TEST(MediaRecords, VideoFileDurationSplitsIntoBounds) {
    struct Case {
        int64_t duration;
        int32_t x, y;
    };
    // The high half of the duration goes to BoundsX and the low half to BoundsY: 4294967298 is
    // 2^32 + 2, giving 1 and 2. In the third case the low half reads as -1, so it must be joined
    // back as unsigned or it would overwrite the high half.
    for (const Case& c :
         {Case{4294967298LL, 1, 2}, Case{0, 0, 0}, Case{0xFFFFFFFFLL, 0, -1}, Case{INT64_MAX, INT32_MAX, -1}}) {
        SCOPED_TRACE(c.duration);
        VideoFormat f(StreamingSource::VideoFile, VideoCodec::VP9, 30, 1280, 720, c.duration);
        EXPECT_EQ(f.BoundsX, c.x);
        EXPECT_EQ(f.BoundsY, c.y);
        EXPECT_EQ(f.BoundsWidth, 0);
        EXPECT_EQ(f.BoundsHeight, 0);
        EXPECT_EQ(f.DurationMicroseconds(), c.duration);
    }
}

TEST(MediaRecords, FrameMetadataV2DesktopImage) {
    FrameMetadataV2 m(0x0102030405060708LL, 77, StreamingSource::Desktop, 0, 0, 0, false);
    m.DataLength = 1234;
    auto image = Image(m);
    // Everything starts at zero, so any field or padding byte not set below must be zero in the
    // record as well. 1234 is 0x04D2, stored at 152 as 0xD2, 0x04.
    std::vector<uint8_t> expected(160, 0);
    const uint8_t ts[] = {8, 7, 6, 5, 4, 3, 2, 1};
    std::memcpy(expected.data(), ts, 8);
    expected[8] = 77;
    expected[152] = 1234 & 0xFF;
    expected[153] = 1234 >> 8;
    EXPECT_EQ(image, expected);
}

TEST(MediaRecords, ConversionToTheOlderHeaderMovesFieldsAndLength) {
    FrameMetadataV2 v2(-5, 9, StreamingSource::VideoFile, 16, 1, 22, true);
    v2.Reserved25 = 25;
    v2.Reserved28 = 2.5f;
    v2.Reserved32 = -1.0f;
    v2.Reserved128[0] = 1;
    v2.Reserved140[2] = 6;
    v2.DataLength = 1234;
    v2.Pose.Flag = 1;
    v2.Pose.LeftOrientation.W = 1.0f;
    v2.Pose.LeftPosition.X = 1.0f;
    v2.Pose.RightPosition.X = 3.0f;
    FrameMetadata v1(v2);
    auto a = Image(v2), b = Image(v1);
    // Both headers agree in their first 36 bytes. After that the fields move: the length is at
    // byte 92 in the older one and at 152 in the newer.
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 36, b.begin()));
    EXPECT_EQ(v1.DataLength, 1234);
    EXPECT_EQ(b[92], 1234 & 0xFF);
    EXPECT_EQ(v1.Reserved68[0], 1);
    EXPECT_EQ(v1.Reserved80[2], 6);
    EXPECT_EQ(v1.Pose.Flag, 1);
    EXPECT_EQ(v1.Pose.Orientation.W, 1.0f);
    // The older header has a single position, the midpoint between the eyes: (1 + 3) / 2 = 2.
    EXPECT_EQ(v1.Pose.Position.X, 2.0f);

    FrameMetadata file(123, StreamingSource::VideoFile, true, true, 0);
    auto f = Image(file);
    EXPECT_EQ(f[12], 2);
    EXPECT_EQ(f[20], 1);
    EXPECT_EQ(f[24], 1);
    // The count fits only if every byte after 24 is zero, and it also ties the header to 96 bytes,
    // as extra zero bytes would raise it.
    EXPECT_EQ(std::count(f.begin() + 25, f.end(), 0), 96 - 25);
}

TEST(MediaRecords, CodecDisplayNames) {
    EXPECT_EQ(DisplayName(VideoCodec::H264), "H.264");
    EXPECT_EQ(DisplayName(VideoCodec::HEVC), "HEVC");
    // A value with no name of its own falls back to its number.
    EXPECT_EQ(DisplayName(static_cast<VideoCodec>(9)), "9");
}

}  // namespace
