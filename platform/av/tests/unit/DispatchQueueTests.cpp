#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Halyard/Platform/AV/CaptureOutput.h>
#include <Halyard/Platform/AV/DispatchQueue.h>

#include "TestUnhandled.h"

using namespace Halyard::Platform::AV;
using namespace std::chrono_literals;

TEST(DispatchQueue, RunsItemsInOrderOneAtATimeAndSyncRethrows) {
    DispatchQueue queue("test-queue");
    std::vector<int> seen;
    std::atomic<int> running{0};
    std::atomic<bool> overlap{false};
    for (int i = 0; i < 200; ++i)
        queue.Async([&, i] {
            // fetch_add returns the previous value, so anything but 0 means another item is still
            // between its increment and decrement.
            if (running.fetch_add(1) != 0) overlap = true;
            seen.push_back(i);
            running.fetch_sub(1);
        });
    queue.Sync([] {});
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(overlap);
    EXPECT_THROW(queue.Sync([] { throw std::runtime_error("x"); }), std::runtime_error);
    // Sync from the queue itself runs inline instead of waiting for itself.
    bool inner = false;
    queue.Sync([&] { queue.Sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

// An asynchronous item has nobody to report to: its failure, of any kind, is an unhandled one, and
// the queue goes on with the next item.
TEST(DispatchQueue, AFailedAsyncItemReachesTheUnhandledPathAndTheQueueGoesOn) {
    Halyard::Testing::UnhandledCapture unhandled;
    DispatchQueue queue("failing");
    queue.Async([] { throw std::runtime_error("item failed"); });
    queue.Async([] { throw 42; });
    bool ranAfter = false;
    queue.Sync([&] { ranAfter = true; });
    EXPECT_TRUE(ranAfter);
    EXPECT_EQ(unhandled.Messages(),
              (std::vector<std::string>{"item failed", "a failure that is not a std::exception"}));
}

TEST(DispatchQueue, DisposeFromItsOwnItemDoesNotHang) {
    auto queue = std::make_shared<DispatchQueue>("self-dispose");
    std::promise<void> done;
    queue->Async([&] {
        // Runs on the queue's own thread, where waiting for that thread to end would never return.
        queue->Dispose();
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    queue->Async([] { FAIL() << "ran after dispose"; });
    // Gives a wrongly accepted item time to run and fail the test.
    std::this_thread::sleep_for(50ms);
}

TEST(MainQueue, SyncRunsOnTheBoundExecutorAndInlineOnTheMainThread) {
    DispatchQueue fakeMain("fake-main");
    // Both functions refer to fakeMain, so Unbind has to come before it goes out of scope.
    MainQueue::Bind([&](std::function<void()> f) { fakeMain.Async(std::move(f)); },
                    [&] { return fakeMain.IsCurrent(); });
    bool onMain = false;
    MainQueue::Sync([&] { onMain = fakeMain.IsCurrent(); });
    EXPECT_TRUE(onMain);
    bool nested = false;
    // The inner call already runs on the bound queue and must execute inline; queued, it would
    // wait behind the item that is waiting for it.
    MainQueue::Sync([&] { MainQueue::Sync([&] { nested = true; }); });
    EXPECT_TRUE(nested);
    MainQueue::Unbind();
    bool fallback = false;
    // With nothing bound, Sync still runs the function, and IsCurrent answers true inside it.
    MainQueue::Sync([&] { fallback = MainQueue::IsCurrent(); });
    EXPECT_TRUE(fallback);
}

namespace {
struct SlowDelegate : ISampleBufferDelegate {
    std::atomic<bool> inside{false};
    std::atomic<bool> alive{true};
    std::atomic<int> calls{0};
    std::atomic<bool> calledAfterDeath{false};
    void DidOutputSampleBuffer(CaptureOutput*, const SampleBufferPtr&) override {
        if (!alive) calledAfterDeath = true;
        inside = true;
        calls++;
        std::this_thread::sleep_for(50ms);
        inside = false;
    }
};
}  // namespace

TEST(CaptureOutput, RemovingTheDelegateWaitsForTheRunningDeliveryAndStopsLaterOnes) {
    auto queue = std::make_shared<DispatchQueue>("capture-test");
    VideoDataOutput output;
    SlowDelegate delegate;
    output.SetSampleBufferDelegate(&delegate, queue);
    output.Deliver(std::make_shared<SampleBuffer>(), false);
    // Passing false lets this sample queue up behind the first instead of being dropped, so one
    // delivery is running and one waiting when the delegate is removed.
    output.Deliver(std::make_shared<SampleBuffer>(), false);
    while (!delegate.inside) std::this_thread::yield();
    output.SetSampleBufferDelegate(nullptr, nullptr);
    EXPECT_FALSE(delegate.inside);
    delegate.alive = false;
    // Had the second delivery kept its delegate, it would run before this returns and be recorded;
    // calls staying at 1 shows it did not.
    queue->Sync([] {});
    EXPECT_FALSE(delegate.calledAfterDeath);
    EXPECT_EQ(delegate.calls, 1);
}

TEST(CaptureOutput, LateVideoFramesAreDroppedWhileOneIsPending) {
    auto queue = std::make_shared<DispatchQueue>("capture-test");
    VideoDataOutput output;
    SlowDelegate delegate;
    output.SetSampleBufferDelegate(&delegate, queue);
    // Hold the queue so that the first frame stays pending while the others arrive.
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    queue->Async([opened] { opened.wait(); });
    for (int i = 0; i < 10; ++i) output.Deliver(std::make_shared<SampleBuffer>(), true);
    gate.set_value();
    queue->Sync([] {});
    output.Dispose();
    EXPECT_EQ(delegate.calls, 1);
    // Of ten frames the first stays pending behind the gate and the other nine are dropped on
    // arrival.
    EXPECT_EQ(output.Dropped(), 9u);
}
