// The ffmpeg reference's latency rests on reading the PTS and the frame boundaries right.
#include <gtest/gtest.h>

#include "TransportStream.h"

using namespace Halyard::Bench;

namespace {

// One 188-byte packet; a PES header with a PTS opens the payload when pts >= 0.
std::vector<uint8_t> Packet(int pid, bool start, int64_t pts = -1, uint8_t fill = 0xAB, int adaptationBytes = -1) {
    std::vector<uint8_t> p(188, fill);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((start ? 0x40 : 0) | ((pid >> 8) & 0x1f));
    p[2] = static_cast<uint8_t>(pid & 0xff);
    size_t at = 4;
    if (adaptationBytes >= 0) {
        p[3] = 0x30;
        p[4] = static_cast<uint8_t>(adaptationBytes);
        for (int i = 0; i < adaptationBytes; ++i) p[5 + i] = 0xff;
        at = 5 + static_cast<size_t>(adaptationBytes);
    } else {
        p[3] = 0x10;
    }
    if (start && pts >= 0) {
        uint8_t header[14] = {0, 0, 1, 0xe0, 0, 0, 0x80, 0x80, 5, 0, 0, 0, 0, 0};
        header[9] = static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0e));
        header[10] = static_cast<uint8_t>(pts >> 22);
        header[11] = static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xfe));
        header[12] = static_cast<uint8_t>(pts >> 7);
        header[13] = static_cast<uint8_t>(0x01 | ((pts << 1) & 0xfe));
        std::copy(std::begin(header), std::end(header), p.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return p;
}

struct Collected {
    std::vector<TransportReader::Frame> Frames;
};

}  // namespace

TEST(TransportStreamPtsAge, CountsFromTheStampToTheClockAcrossTheWrap) {
    // 2 s after a stamp taken 1000 s into the clock.
    int64_t stampNs = 1000'000'000'000LL;
    int64_t pts = stampNs * 9 / 100'000 % PtsWrap;
    auto age = PtsAgeNs(pts, stampNs + 2'000'000'000LL);
    ASSERT_TRUE(age);
    EXPECT_NEAR(static_cast<double>(*age), 2e9, 2e5);

    // The clock has just wrapped past 2^33 ticks; the stamp is from just before.
    int64_t wrapNs = PtsWrap * 100'000 / 9;
    auto acrossWrap = PtsAgeNs(PtsWrap - 900, wrapNs + 20'000'000);  // 10 ms before + 20 ms after
    ASSERT_TRUE(acrossWrap);
    EXPECT_NEAR(static_cast<double>(*acrossWrap), 30e6, 1e5);

    // A stamp ahead of the clock, or one that is not a wall-clock stamp at all (ffmpeg's default
    // shifted timestamps), gives nothing rather than a made-up latency.
    EXPECT_FALSE(PtsAgeNs(pts + 90, stampNs));
    EXPECT_FALSE(PtsAgeNs(126000, stampNs));
}

TEST(TransportStreamReader, AFrameEndsAtItsLastPacketEvenWhenReadsSplitPackets) {
    Collected got;
    TransportReader reader;
    reader.FrameDone = [&](const TransportReader::Frame& f) { got.Frames.push_back(f); };

    std::vector<uint8_t> stream;
    auto append = [&](std::vector<uint8_t> p) { stream.insert(stream.end(), p.begin(), p.end()); };
    append(Packet(0, true, -1, 0x00));           // a table on another PID (no PES)
    append(Packet(0x100, true, 123456789));      // frame 1 starts
    append(Packet(0x100, false));                //   continues
    append(Packet(0x101, false));                // audio or other data: not the frame's
    append(Packet(0x100, false, -1, 0xAB, 20));  //   ends, with an adaptation field
    size_t frameOneEnd = stream.size();
    append(Packet(0x100, true, 123458289));  // frame 2 starts

    // Reads end mid-packet: frame 1's last packet is completed by the second read.
    reader.Feed(stream.data(), frameOneEnd - 100, 1000);
    EXPECT_TRUE(got.Frames.empty());
    reader.Feed(stream.data() + frameOneEnd - 100, 150, 2000);
    EXPECT_TRUE(got.Frames.empty()) << "a frame is done only when the next one starts";
    reader.Feed(stream.data() + frameOneEnd + 50, stream.size() - frameOneEnd - 50, 3000);

    ASSERT_EQ(got.Frames.size(), 1u);
    EXPECT_EQ(got.Frames[0].Pts, 123456789);
    EXPECT_EQ(got.Frames[0].LastByteNs, 2000);
    EXPECT_EQ(got.Frames[0].Bytes, 184 + 184 + (184 - 21));
    EXPECT_EQ(reader.Resyncs(), 0);
}

TEST(TransportStreamReader, FindsTheNextPacketAfterStrayBytes) {
    Collected got;
    TransportReader reader;
    reader.FrameDone = [&](const TransportReader::Frame& f) { got.Frames.push_back(f); };
    std::vector<uint8_t> stream = {0x00, 0x12};
    for (auto pts : {int64_t{90000}, int64_t{91500}, int64_t{93000}}) {
        auto p = Packet(0x100, true, pts);
        stream.insert(stream.end(), p.begin(), p.end());
    }
    reader.Feed(stream.data(), stream.size(), 5);
    ASSERT_EQ(got.Frames.size(), 2u);
    EXPECT_EQ(got.Frames[0].Pts, 90000);
    EXPECT_EQ(got.Frames[1].Pts, 91500);
    EXPECT_EQ(reader.Resyncs(), 2);
}
