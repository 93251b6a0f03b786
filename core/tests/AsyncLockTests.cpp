/*
 * Tests that AsyncLock lets in one holder at a time, whether it blocks or awaits, and that
 * releasing, copying and disposing behave as callers rely on. WaitingCount shows when an
 * acquisition is queued, which lets the tests act at a known moment without a fixed sleep.
 */
#include <Halyard/Core/AsyncLock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <WaitUntil.h>

using namespace Halyard::Core;
using namespace std::chrono_literals;
using Halyard::Testing::WaitUntil;

namespace {
// The references stay valid because the test waits for the returned task before its locals go.
Task<> LockedIncrement(AsyncLock& lock, int& counter, std::atomic<int>& inside, std::atomic<bool>& overlap) {
    auto releaser = co_await lock.LockAsync();
    if (inside.fetch_add(1) != 0) overlap = true;
    int v = counter;
    // Widens the gap between read and write: if two holders got in, both could read 5 and both
    // write 6, losing an increment.
    std::this_thread::yield();
    counter = v + 1;
    inside.fetch_sub(1);
    releaser.Dispose();
}
}  // namespace

TEST(AsyncLock, BlockingAndAsyncHoldersExcludeEachOther) {
    AsyncLock lock;
    int counter = 0;  // deliberately unsynchronised: only the lock protects it
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    constexpr int kThreads = 6, kRounds = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Adding t makes neighbouring threads start with different kinds of acquisition.
                // Each thread does 200 blocking and 200 awaited rounds, which makes 2400
                // increments over six threads.
                if ((i + t) % 2 == 0) {
                    auto releaser = lock.Lock();
                    if (inside.fetch_add(1) != 0) overlap = true;
                    ++counter;
                    inside.fetch_sub(1);
                } else {
                    LockedIncrement(lock, counter, inside, overlap).Wait();
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(AsyncLock, SecondWaiterRunsOnlyAfterTheFirstRelease) {
    AsyncLock lock;
    auto first = lock.LockAsync();
    // Nobody else holds the lock, so the task must already be complete on return.
    ASSERT_TRUE(first.IsCompletedSuccessfully());
    auto second = lock.LockAsync();
    // Queued; only a release hands the lock over (on the releasing thread).
    EXPECT_EQ(lock.WaitingCount(), 1u);
    EXPECT_FALSE(second.IsCompleted());
    first.Get().Dispose();
    ASSERT_TRUE(second.Wait(5s));
    auto releaser = second.Get();
    EXPECT_TRUE(releaser.HoldsLock());
    // A third request has to queue, which shows that the release passed the lock to second and did
    // not leave it free.
    auto third = lock.LockAsync();
    EXPECT_FALSE(third.IsCompleted());
    releaser.Dispose();
    ASSERT_TRUE(third.Wait(5s));
}

TEST(AsyncLock, AnAcquisitionIsReleasedExactlyOnce) {
    AsyncLock lock;
    auto r1 = lock.Lock();
    // Copies stand for one acquisition, so whichever is disposed first ends it for both.
    auto copy = r1;
    r1.Dispose();
    auto held = lock.LockAsync();  // the lock is free again and now held by `held`
    ASSERT_TRUE(held.IsCompletedSuccessfully());
    copy.Dispose();  // a second release of the first acquisition must not let another holder in
    r1.Dispose();
    auto waiting = lock.LockAsync();
    EXPECT_EQ(lock.WaitingCount(), 1u);
    EXPECT_FALSE(waiting.IsCompleted());
    held.Get().Dispose();
    EXPECT_TRUE(waiting.Wait(5s));
    AsyncLock::Releaser{}.Dispose();  // holds no lock: nothing happens
}

TEST(AsyncLock, DroppingTheLastCopyReleases) {
    AsyncLock lock;
    { auto releaser = lock.Lock(); }
    auto next = lock.LockAsync();
    EXPECT_TRUE(next.IsCompletedSuccessfully());
}

TEST(AsyncLock, DisposeFailsWaitersAndLaterUse) {
    AsyncLock lock;
    auto holder = lock.Lock();
    auto waiter = lock.LockAsync();
    std::atomic<bool> blockedFailed{false};
    // The blocking call needs its own thread, as it returns only when disposal makes it throw.
    std::thread blocked([&] {
        try {
            lock.Lock();
        } catch (const ObjectDisposedException&) {
            blockedFailed = true;
        }
    });
    // Both the awaiting and the blocked acquisition are queued when the lock goes.
    EXPECT_TRUE(WaitUntil([&] { return lock.WaitingCount() == 2; }));
    lock.Dispose();
    blocked.join();
    EXPECT_TRUE(blockedFailed);
    ASSERT_TRUE(waiter.Wait(5s));
    EXPECT_THROW(waiter.Get(), ObjectDisposedException);
    EXPECT_THROW(lock.Lock(), ObjectDisposedException);
    EXPECT_THROW(lock.LockAsync(), ObjectDisposedException);
    // Releasing a hold taken before the disposal must not throw.
    EXPECT_NO_THROW(holder.Dispose());
}
