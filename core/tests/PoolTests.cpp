/*
 * Tests the reuse and growth of pooled objects and buffers, and the byte sizes MarshalHelper
 * reports. Items leave the pool as owning pointers and come back through Add, so the tests count
 * constructions to tell a reused item from a new one. The buffer tests pin exact sizes, preserved
 * content and the meaning of the result of EnsureCapacity.
 */
#include <Halyard/Core/ArrayHelper.h>
#include <Halyard/Core/ConcurrentPool.h>
#include <Halyard/Core/MarshalHelper.h>
#include <Halyard/Core/PinnedBuffer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace Halyard::Core;

namespace {
struct Item {
    // Counts constructions across the whole process, so a test that checks it has to reset it
    // first.
    static inline std::atomic<int> Made{0};
    Item() { ++Made; }
    int owner = -1;
};
}  // namespace

TEST(ConcurrentPool, ArgumentsAndGrowth) {
    EXPECT_THROW(ConcurrentPool<Item>(-1), ArgumentOutOfRangeException);
    EXPECT_THROW(ConcurrentPool<Item>(1, nullptr), ArgumentException);
    EXPECT_THROW(ConcurrentPool<Item>(nullptr, 1), ArgumentException);

    Item::Made = 0;
    ConcurrentPool<Item> pool(2);
    EXPECT_EQ(Item::Made, 2);
    // The first two come from the initial stock; the third Take finds the pool empty and
    // constructs one instead of waiting.
    auto a = pool.Take(), b = pool.Take(), c = pool.Take();  // the third is new
    EXPECT_EQ(Item::Made, 3);
    Item* reused = c.get();
    pool.Add(std::move(a));
    pool.Add(std::move(b));
    pool.Add(std::move(c));  // beyond the initial count: kept
    EXPECT_EQ(pool.IdleCount(), 3u);
    // The item added last comes out first.
    EXPECT_EQ(pool.Take().get(), reused);

    int made = 0;
    // The factory runs once for the initial item, giving 10, and again when the second Take finds
    // nothing idle, giving 20.
    ConcurrentPool<int> custom(1, [&] { return std::make_unique<int>(++made * 10); });
    EXPECT_EQ(*custom.Take(), 10);
    EXPECT_EQ(*custom.Take(), 20);
}

TEST(ConcurrentPool, NoItemIsHandedToTwoThreadsAtOnce) {
    ConcurrentPool<Item> pool(4);
    std::atomic<bool> clash{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                auto item = pool.Take();
                // An idle item has owner -1, so another value means a second thread holds it right
                // now. The thread puts -1 back before Add, or the next taker would report a false
                // clash.
                if (item->owner != -1) clash = true;
                item->owner = t;
                item->owner = -1;
                pool.Add(std::move(item));
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(clash);
    // 4 initial items plus one for each of the 8 threads makes 12.
    EXPECT_LE(pool.IdleCount(), 12u);  // at most one new item per thread
}

TEST(PinnedBuffer, GrowsExactlyAndKeepsItsContent) {
    PinnedBuffer buffer;
    EXPECT_EQ(buffer.DataPtr(), nullptr);
    EXPECT_THROW(buffer[0], ArgumentOutOfRangeException);
    // False means the buffer had to grow, true that it was already large enough.
    EXPECT_FALSE(buffer.EnsureCapacity(16));
    EXPECT_EQ(buffer.Size(), 16);
    uint8_t* first = buffer.DataPtr();
    for (int i = 0; i < 16; ++i) buffer[i] = static_cast<uint8_t>(i + 1);
    EXPECT_TRUE(buffer.EnsureCapacity(16));
    EXPECT_TRUE(buffer.EnsureCapacity(3));
    // Requests that already fit leave the memory where it is, so pointers taken earlier stay
    // valid.
    EXPECT_EQ(buffer.DataPtr(), first);
    EXPECT_FALSE(buffer.EnsureCapacity(17));
    EXPECT_EQ(buffer.Size(), 17);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(buffer[i], i + 1);
    // The byte gained by growing from 16 to 17 starts as zero.
    EXPECT_EQ(buffer[16], 0);
    EXPECT_THROW(buffer[17], ArgumentOutOfRangeException);
    EXPECT_THROW(buffer[-1], ArgumentOutOfRangeException);
    buffer.Dispose();
    EXPECT_EQ(buffer.DataPtr(), nullptr);
    // A second Dispose does nothing.
    buffer.Dispose();
    EXPECT_THROW(buffer.EnsureCapacity(-1), ArgumentOutOfRangeException);
}

TEST(ArrayHelper, EnsureCapacityGrowsToTheExactSize) {
    std::vector<int> array;
    EXPECT_FALSE(ArrayHelper::EnsureCapacity(array, 4));
    EXPECT_EQ(array.size(), 4u);
    array = {1, 2, 3};
    EXPECT_TRUE(ArrayHelper::EnsureCapacity(array, 3));
    EXPECT_FALSE(ArrayHelper::EnsureCapacity(array, 1000));
    EXPECT_EQ(array.size(), 1000u);
    // Capacity must match too: the vector may not reserve more than was asked for.
    EXPECT_EQ(array.capacity(), 1000u);
    EXPECT_EQ(array[2], 3);
    EXPECT_EQ(array[999], 0);
}

namespace {
enum class Small : uint8_t { A };
enum class Wide : int64_t { A };
// 4 + 4 + 8 bytes with no padding, so its size equals the sum of its fields.
struct Record {
    int32_t a;
    int32_t b;
    double c;
};
}  // namespace

TEST(MarshalHelper, SizeOfRawRecords) {
    static_assert(MarshalHelper::SizeOf<Small>() == 1);
    static_assert(MarshalHelper::SizeOf<Wide>() == 8);
    // Members are summed without padding: 8 for the pointer plus 4 makes 12, where sizeof the pair
    // would usually give 16 on a 64-bit platform.
    static_assert(MarshalHelper::SizeOf<std::pair<void*, int32_t>>() == 12);
    static_assert(MarshalHelper::SizeOf<std::tuple<Small, int16_t, Record>>() == 1 + 2 + 16);
    EXPECT_EQ(MarshalHelper::SizeOf<Record>(), 16);
}
