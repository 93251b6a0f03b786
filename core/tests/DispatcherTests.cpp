/*
 * Exercises a work queue that belongs to the thread constructing it. Other threads hand work over
 * with Post, which does not wait, or with Send, which returns after the work has ended; the owner
 * runs it inside RunCallbacks. The test thread is the owner here, so it has to keep draining while
 * other threads send, and it watches QueueLength to learn that their work has arrived. Order,
 * thread, exceptions and coroutine continuations are checked this way.
 */
#include <Halyard/Core/DispatcherSlim.h>
#include <Halyard/Core/Task.h>

#include <gtest/gtest.h>

#include <WaitUntil.h>
#include <atomic>
#include <thread>

using namespace Halyard::Core;
using namespace std::chrono_literals;
using Halyard::Testing::WaitUntil;

TEST(DispatcherSlim, RunsQueuedWorkInOrderOnTheOwnerOnly) {
    DispatcherSlim dispatcher;
    EXPECT_EQ(SynchronizationContext::Current(), &dispatcher);
    auto owner = std::this_thread::get_id();
    std::vector<int> order;
    std::atomic<bool> sent{false};
    dispatcher.Post([&] { order.push_back(1); });
    std::thread sender([&] {
        dispatcher.Send([&] {
            EXPECT_EQ(std::this_thread::get_id(), owner);
            order.push_back(2);
        });
        sent = true;
    });
    // Length 2 means the sender's item is queued behind item 1, which fixes the order 1, 2, 3.
    // Draining earlier could miss it and leave the sender waiting at the join.
    ASSERT_TRUE(WaitUntil([&] { return dispatcher.QueueLength() >= 2; }));
    dispatcher.Post([&] { order.push_back(3); });
    EXPECT_TRUE(order.empty());  // nothing runs until the owner drains
    dispatcher.RunCallbacks();
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    dispatcher.RunCallbacks();  // empty queue: returns at once
}

TEST(DispatcherSlim, SendOnTheOwnerRunsAtOnce) {
    DispatcherSlim dispatcher;
    std::vector<int> order;
    dispatcher.Post([&] { order.push_back(1); });
    // The owner cannot wait for a queue that it drains itself, so Send runs the callback inline,
    // ahead of the 1 already posted.
    dispatcher.Send([&] { order.push_back(2); });
    EXPECT_EQ(order, (std::vector<int>{2}));
    dispatcher.RunCallbacks();
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(DispatcherSlim, WorkQueuedWhileDrainingWaitsForTheNextCall) {
    DispatcherSlim dispatcher;
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        // The callback queues itself again, so a drain that went on until the queue was empty
        // would not end. One call takes what was queued when it began: one run, with one item left
        // over.
        dispatcher.Post(again);
    };
    dispatcher.Post(again);
    dispatcher.RunCallbacks();
    EXPECT_EQ(runs, 1);
    dispatcher.RunCallbacks();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(dispatcher.QueueLength(), 1u);
}

TEST(DispatcherSlim, FailingSentCallbackReleasesTheSenderAndReachesTheOwner) {
    DispatcherSlim dispatcher;
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        // The exception surfaces from RunCallbacks on the owner, while Send returns normally here.
        // Escaping this thread's function would terminate the whole test program.
        dispatcher.Send([] { throw InvalidDataException("bad"); });
        returned = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return dispatcher.QueueLength() >= 1; }));
    bool after = false;
    dispatcher.Post([&] { after = true; });
    EXPECT_THROW(dispatcher.RunCallbacks(), InvalidDataException);
    sender.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(after);  // still queued for the next call
    dispatcher.RunCallbacks();
    EXPECT_TRUE(after);

    dispatcher.Post([] { throw IOException("posted"); });
    EXPECT_THROW(dispatcher.RunCallbacks(), IOException);
    // The item that threw has been removed, so it is not run again.
    EXPECT_EQ(dispatcher.QueueLength(), 0u);
}

TEST(DispatcherSlim, ManySendersAndPostersUnderLoad) {
    DispatcherSlim dispatcher;
    auto owner = std::this_thread::get_id();
    int counter = 0;  // touched only on the owner
    std::atomic<int> done{0};
    constexpr int kThreads = 6, kEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto work = [&] {
                    EXPECT_EQ(std::this_thread::get_id(), owner);
                    ++counter;
                };
                if (t % 2) dispatcher.Send(work);
                else dispatcher.Post(work);
            }
            ++done;
        });
    // Producers may be finished with posts still queued, or the queue may be empty for a moment
    // while they work. Reading done first makes an empty queue final, since nothing is added after
    // it reaches 6.
    while (done < kThreads || dispatcher.QueueLength() > 0) {
        dispatcher.RunCallbacks();
        std::this_thread::sleep_for(100us);
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, kThreads * kEach);
}

namespace {
// Both pointers are used after a suspension, so what they point to must outlive the task.
Task<int> HopToDispatcher(SynchronizationContext* context, std::thread::id* ranOn) {
    co_await Task<>::Delay(1ms);
    co_await SynchronizationContext::SwitchTo(context);
    *ranOn = std::this_thread::get_id();
    co_return 5;
}
}  // namespace

TEST(DispatcherSlim, CoroutinesCanContinueOnTheOwnerThread) {
    DispatcherSlim dispatcher;
    std::thread::id ranOn;
    auto task = HopToDispatcher(&dispatcher, &ranOn);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The coroutine needs this thread to drain the queue before it can finish, so blocking on the
    // task here would hang.
    while (!task.IsCompleted() && std::chrono::steady_clock::now() < deadline) {
        dispatcher.RunCallbacks();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_EQ(task.Get(), 5);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    std::atomic<bool> scheduled{false};
    auto timer = dispatcher.Schedule(5ms, [&] { scheduled = true; });
    while (!scheduled && std::chrono::steady_clock::now() < deadline) {
        dispatcher.RunCallbacks();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(scheduled);
}
