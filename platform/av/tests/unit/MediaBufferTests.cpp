#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <Halyard/Platform/AV/BlockBuffer.h>
#include <Halyard/Platform/AV/FormatDescription.h>
#include <Halyard/Platform/AV/PixelBuffer.h>
#include <Halyard/Platform/AV/SampleBuffer.h>

using namespace Halyard::Platform::AV;

TEST(BlockBuffer, PiecesAreContiguousOnlyWithinOnePieceAndCopyJoinsThem) {
    BlockBuffer block;
    block.Append({1, 2, 3});
    block.Append({4, 5});
    EXPECT_EQ(block.DataLength(), 5u);
    EXPECT_TRUE(block.IsRangeContiguous(0, 3));
    // A length of 0 means up to the end, here all 5 bytes across both pieces, so the range is not
    // contiguous.
    EXPECT_FALSE(block.IsRangeContiguous(0, 0));
    EXPECT_TRUE(block.IsRangeContiguous(3, 2));

    size_t atOffset = 0, total = 0;
    const uint8_t* p = nullptr;
    ASSERT_EQ(block.GetDataPointer(0, &atOffset, &total, &p), BlockBufferNoErr);
    // Only the 3 bytes of the first piece may be read through p, although the total is 5; a reader
    // of the whole block has to join it first.
    EXPECT_EQ(atOffset, 3u);
    EXPECT_EQ(total, 5u);

    BlockBufferPtr joined;
    ASSERT_EQ(BlockBuffer::CreateContiguous(block, 0, 0, BlockBufferAssureMemoryNowFlag, &joined), BlockBufferNoErr);
    ASSERT_EQ(joined->GetDataPointer(0, &atOffset, &total, &p), BlockBufferNoErr);
    EXPECT_EQ(atOffset, 5u);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

    EXPECT_EQ(BlockBuffer::CreateContiguous(block, 6, 0, 0, &joined), BlockBufferBadOffsetParameterErr);
    // An offset of 2 leaves 3 bytes, fewer than the 9 asked for.
    EXPECT_EQ(BlockBuffer::CreateContiguous(block, 2, 9, 0, &joined), BlockBufferBadLengthParameterErr);
    // An offset equal to the length is already out of range here, as no byte lies there.
    EXPECT_EQ(block.GetDataPointer(5, &atOffset, &total, &p), BlockBufferBadOffsetParameterErr);
}

TEST(FormatDescription, ParameterSetQueriesAnswerOnlyForTheirCodecAndIndex) {
    FormatDescription h264(VideoCodecTypeH264, 64, 64, {{0x67, 1}, {0x68, 2}}, 2);
    const uint8_t* data = nullptr;
    size_t size = 0, count = 0;
    int lengthSize = 0;
    ASSERT_EQ(h264.GetH264ParameterSetAtIndex(1, &data, &size, &count, &lengthSize), FormatDescriptionNoErr);
    EXPECT_EQ(data[0], 0x68);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(lengthSize, 2);
    EXPECT_EQ(h264.GetH264ParameterSetAtIndex(2, &data, &size, &count, &lengthSize),
              FormatDescriptionErrorInvalidParameter);
    // Index 0 exists, but the description is H.264, so the codec alone makes this query fail.
    EXPECT_EQ(h264.GetHEVCParameterSetAtIndex(0, &data, &size, &count, &lengthSize),
              FormatDescriptionErrorInvalidParameter);
}

TEST(SampleBuffer, AttachmentsAreCreatedOnlyWhenAsked) {
    SampleBuffer sample;
    EXPECT_EQ(sample.GetSampleAttachmentsArray(false), nullptr);
    auto* created = sample.GetSampleAttachmentsArray(true);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->size(), 1u);
    // A new entry leaves NotSync unset instead of false; the compression tests read unset as a key
    // frame.
    EXPECT_FALSE((*created)[0].NotSync.has_value());
}

TEST(SampleTime, MonotonicClockIsNanosecondsAndAdvances) {
    int64_t a = MonotonicNanoseconds();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t b = MonotonicNanoseconds();
    int64_t direct = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    // The direct reading lies between two calls, so the order holds only if both use the same
    // clock and unit: 2 s and 5 ns must read as 2000000005.
    EXPECT_LE(a, direct);
    EXPECT_LE(direct, b);
}

TEST(PixelBufferPool, ReleasedPicturesAreHandedOutAgainAndASizeChangeDropsTheOldOnes) {
    auto pool = PixelBufferPool::Create(2);
    const uint8_t* first;
    {
        auto a = pool->Acquire(1920, 1080);
        first = a->Data();
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 64, 0u) << "aligned for the SIMD conversion";
        EXPECT_EQ(a->Size(), 1920u * 1080 * 4);
    }
    for (int i = 0; i < 100; ++i) {
        auto a = pool->Acquire(1920, 1080);  // one at a time: always the same picture
        auto b = pool->Acquire(1920, 1080);  // and a second one while the first is out
        EXPECT_EQ(a->Data(), first);
    }
    EXPECT_EQ(pool->Allocations(), 2u) << "no allocation per frame";
    auto other = pool->Acquire(1280, 720);
    EXPECT_EQ(other->Width(), 1280);
    EXPECT_EQ(pool->Allocations(), 3u);
    EXPECT_THROW(pool->Acquire(0, 10), std::exception);
    auto outlives = pool->Acquire(64, 64);
    pool.reset();  // a picture still out when the pool goes is simply freed
    outlives.reset();
}

// A picture handed out while its writer fills it: readers see only rows that are written, the
// whole-picture accessors wait for all of them, and a failed writing is reported, never hung on.
TEST(PixelBuffer, AnUnfinishedPictureMakesItsReadersWaitForTheRowsTheyNeed) {
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "finished" : "failed");
        std::vector<uint8_t> memory(64 * 32 * 4, 0);
        bool released = false;
        auto picture = PixelBuffer::WrapUnfinished(64, 32, memory.data(), [&] { released = true; });
        EXPECT_TRUE(picture->HandedOutUnfinished());
        EXPECT_EQ(picture->CompletedAt(), 0);

        std::atomic<int> written{0};
        std::thread writer([&] {
            for (int band = 0; band < 4; ++band) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (!ok && band == 2) break;
                std::memset(picture->RawData() + band * 8 * 64 * 4, band + 1, 8 * 64 * 4);
                written = (band + 1) * 8;
                picture->RowsWritten(written);
            }
            picture->FinishWriting(ok, MonotonicNanoseconds());
        });
        ASSERT_TRUE(picture->WaitForRows(8));
        EXPECT_GE(written.load(), 8);
        EXPECT_EQ(picture->RawData()[7 * 64 * 4], 1);
        if (ok) {
            EXPECT_EQ(picture->Row(31)[0], 4) << "Row waits for the whole picture";
            EXPECT_TRUE(picture->WaitForRows(32));
            EXPECT_GT(picture->CompletedAt(), 0);
        } else {
            EXPECT_FALSE(picture->WaitForRows(32));
            EXPECT_FALSE(picture->WaitForRows(1)) << "a failed picture is not to be used at all";
            EXPECT_EQ(picture->CompletedAt(), 0);
        }
        writer.join();
        picture.reset();
        EXPECT_TRUE(released);
    }
    // A picture made whole never waits.
    auto whole = std::make_shared<PixelBuffer>(4, 4);
    EXPECT_FALSE(whole->HandedOutUnfinished());
    EXPECT_TRUE(whole->WaitForRows(4));
}
