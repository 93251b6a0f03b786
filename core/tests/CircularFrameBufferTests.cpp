#include <Halyard/Core/CircularFrameBuffer.h>
#include <Halyard/Core/Exceptions.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace Halyard::Core;

namespace {
constexpr int kFrame = 960;
constexpr int kFrames = 16;

std::vector<uint8_t> Filled(int length, uint8_t value) {
    return std::vector<uint8_t>(static_cast<size_t>(length), value);
}

// Moves the writer into frame `frame` by writing whole frames from a fresh ring.
void WriteUntilFrame(CircularFrameBuffer& ring, int frame) {
    auto data = Filled(kFrame, 1);
    for (int i = 0; i < frame; ++i) ring.WriteData(data.data(), kFrame);
}

struct FirstReadCase {
    int writerFrame;  // -1: nothing written yet
    int expected;     // -1: null
};
inline void PrintTo(const FirstReadCase& c, std::ostream* os) { *os << "writerFrame" << c.writerFrame; }
class FirstRead : public ::testing::TestWithParam<FirstReadCase> {};
}  // namespace

TEST_P(FirstRead, StartsHalfARingAwayFromTheWriter) {
    CircularFrameBuffer ring(kFrame, kFrames);
    if (GetParam().writerFrame >= 0) WriteUntilFrame(ring, GetParam().writerFrame);
    const uint8_t* frame = ring.ReadNextFrame();
    if (GetParam().expected < 0) {
        EXPECT_EQ(frame, nullptr);
        EXPECT_EQ(ring.FrameReadCount(), 0);
        EXPECT_EQ(ring.ReadFrameIndex(), -1);
    } else {
        EXPECT_EQ(frame, ring.Data() + GetParam().expected * kFrame);
        EXPECT_EQ(ring.ReadFrameIndex(), GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Ring16, FirstRead,
                         ::testing::Values(FirstReadCase{-1, 8}, FirstReadCase{0, 8}, FirstReadCase{7, 8},
                                           FirstReadCase{8, -1}, FirstReadCase{9, 0}, FirstReadCase{15, 0},
                                           FirstReadCase{16, 0}));

TEST(CircularFrameBuffer, WritesWrapAndEndingAtTheEndFreesEveryFrame) {
    CircularFrameBuffer ring(kFrame, kFrames);
    const int total = kFrame * kFrames;
    auto a = Filled(total, 0xAA);
    ring.WriteData(a.data(), total);
    EXPECT_EQ(ring.WritePosition(), total);
    EXPECT_EQ(ring.WriteFrameIndex(), kFrames);  // no frame is being written
    // The reader starts at frame 0 (writer past the middle) and may take every frame, each once:
    // frame 0 is where the next write goes, so coming round to it again would replay old sound.
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(ring.ReadNextFrame(), ring.Data() + i * kFrame) << i;
    EXPECT_EQ(ring.ReadNextFrame(), nullptr);
    EXPECT_EQ(ring.FrameReadCount(), kFrames);
    EXPECT_EQ(ring.ReadFrameIndex(), kFrames - 1);

    auto b = Filled(kFrame + 10, 0xBB);
    ring.WriteData(b.data(), kFrame + 10);  // continues at the start
    EXPECT_EQ(ring.WritePosition(), kFrame + 10);
    EXPECT_EQ(ring.WriteFrameIndex(), 1);
    EXPECT_EQ(ring.Data()[0], 0xBB);
    EXPECT_EQ(ring.Data()[kFrame + 9], 0xBB);
    EXPECT_EQ(ring.Data()[kFrame + 10], 0xAA);
    EXPECT_EQ(ring.ReadNextFrame(), ring.Data());  // the new frame 0, now whole
    EXPECT_EQ(ring.ReadNextFrame(), nullptr);      // frame 1 is being written

    // Crossing the end: the tail goes to the start.
    CircularFrameBuffer small(4, 4);
    std::vector<uint8_t> first(14, 1), second{2, 2, 2, 2};
    small.WriteData(first.data(), 14);
    small.WriteData(second.data(), 4);
    EXPECT_EQ(small.WritePosition(), 2);
    EXPECT_EQ(small.WriteFrameIndex(), 0);
    const std::vector<uint8_t> expected{2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    EXPECT_EQ(std::vector<uint8_t>(small.Data(), small.Data() + 16), expected);
    EXPECT_EQ(small.FrameWriteCount(), 2);
}

// A reader that keeps up with a writer of one frame at a time hears every frame once, in order,
// also where the writer comes round the end of the ring (the cushion of silence first).
TEST(CircularFrameBuffer, AReaderRightBehindTheWriterNeitherRepeatsNorSkipsAtTheWrap) {
    CircularFrameBuffer ring(4, 4);
    std::vector<int> heard;
    for (uint8_t value = 1; value <= 12; ++value) {
        std::vector<uint8_t> frame(4, value);
        ring.WriteData(frame.data(), 4);
        for (int i = 0; i < 8; ++i) {
            const uint8_t* f = ring.ReadNextFrame();
            if (!f) break;
            heard.push_back(*f);
        }
    }
    const std::vector<int> expected{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(heard, expected);
}

TEST(CircularFrameBuffer, OverlongWriteStaysInsideTheRing) {
    CircularFrameBuffer ring(4, 4);  // 16 bytes
    std::vector<uint8_t> data(37);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    ring.WriteData(data.data(), 37);
    // As if all 37 bytes had been written in turn: position 37 % 16 = 5, last 16 bytes kept.
    EXPECT_EQ(ring.WritePosition(), 5);
    for (int pos = 0; pos < 16; ++pos) {
        int written = pos < 5 ? 32 + pos : 16 + pos;
        EXPECT_EQ(ring.Data()[pos], written) << pos;
    }
    EXPECT_THROW(ring.WriteData(data.data(), -1), ArgumentOutOfRangeException);
    EXPECT_THROW(CircularFrameBuffer(0, 4), ArgumentOutOfRangeException);
    EXPECT_THROW(CircularFrameBuffer(1 << 20, 1 << 20), ArgumentOutOfRangeException);
}

TEST(CircularFrameBuffer, ResetsAndPeek) {
    CircularFrameBuffer ring(kFrame, kFrames);
    WriteUntilFrame(ring, 10);
    EXPECT_EQ(ring.GetReadFrameIndex(), 0);
    EXPECT_EQ(ring.ReadFrameIndex(), -1);  // peeking changes nothing
    ASSERT_NE(ring.ReadNextFrame(), nullptr);
    EXPECT_EQ(ring.GetReadFrameIndex(), 1);
    ring.ResetReadHead();
    EXPECT_EQ(ring.GetReadFrameIndex(), 0);
    ring.ResetFrameCounts();
    EXPECT_EQ(ring.FrameReadCount() + ring.FrameWriteCount(), 0);
    ring.ResetBuffer();
    EXPECT_EQ(ring.WriteFrameIndex(), -1);
    EXPECT_EQ(ring.WritePosition(), 0);
    EXPECT_EQ(ring.Data()[0], 0);
    ring.Dispose();
    EXPECT_EQ(ring.Data(), nullptr);
    EXPECT_THROW(ring.ReadNextFrame(), ObjectDisposedException);
}

TEST(CircularFrameBuffer, OneWriterOneReaderUnderRealThreads) {
    // The reader runs beside a writer that fills frames in two halves; every frame it is handed
    // must be the one after the previous (it never skips, repeats or runs backwards), and it must
    // not be the frame the writer was in when the reader looked.
    constexpr int frame = 64, frames = 16;
    CircularFrameBuffer ring(frame, frames);
    std::atomic<bool> stop{false};
    std::atomic<int> outOfOrder{0}, reads{0};
    std::thread reader([&] {
        int previous = -1;
        while (!stop) {
            const uint8_t* f = ring.ReadNextFrame();
            if (!f) {
                std::this_thread::yield();
                continue;
            }
            int index = static_cast<int>((f - ring.Data()) / frame);
            if (previous >= 0 && index != (previous + 1) % frames) ++outOfOrder;
            previous = index;
            ++reads;
        }
    });
    std::vector<uint8_t> half(frame / 2);
    // Run until the reader has taken plenty of frames (bounded in time for a loaded machine).
    int rounds = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((reads < 5000 || rounds < 20000) && std::chrono::steady_clock::now() < deadline) {
        std::memset(half.data(), rounds & 0xFF, half.size());
        ring.WriteData(half.data(), frame / 2);
        ring.WriteData(half.data(), frame / 2);
        ++rounds;
        if (rounds % 16 == 0) std::this_thread::yield();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(ring.FrameWriteCount(), 2 * rounds);
    EXPECT_EQ(ring.FrameReadCount(), reads.load());
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(outOfOrder.load(), 0);
}
