/*
 * Puts tasks, the pool that runs them and events through their public calls and checks values,
 * failure types and final states. Many cases hold a task open with a TaskCompletionSource and
 * release it at a chosen moment, so the state before and after completion can be compared without
 * relying on timing. The pool cases queue the releasing task behind more blocked waiters than
 * there are core workers, so they pass only if the pool adds threads.
 */
#include <Halyard/Core/Event.h>
#include <Halyard/Core/Task.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Halyard::Core;
using namespace std::chrono_literals;

namespace {

Task<int> AddLater(Task<int> a, int b) {
    int v = co_await a;
    co_return v + b;
}

// The exception is kept in the returned task and surfaces at Wait, not at the call of ThrowAfter.
Task<> ThrowAfter(Task<> before) {
    co_await before;
    throw InvalidDataException("bad");
}

}  // namespace

TEST(Task, RunReturnsValueAndUnwrapsTasks) {
    EXPECT_EQ(Task<>::Run([] { return 7; }).Get(), 7);
    // The lambda returns a Task<int>, yet one Get yields 3: Run hands back the inner task's
    // result, not a task of a task.
    EXPECT_EQ(Task<>::Run([] { return Task<int>::FromResult(3); }).Get(), 3);
    std::atomic<bool> ran{false};
    Task<>::Run([&] { ran = true; }).Wait();
    EXPECT_TRUE(ran);
}

TEST(Task, FailuresAndCancellationKeepTheirType) {
    auto failed = Task<>::Run([]() -> int { throw TimeoutException("late"); });
    EXPECT_THROW(failed.Get(), TimeoutException);
    EXPECT_TRUE(failed.IsFaulted());
    // A thrown OperationCanceledException leaves the task cancelled, and Wait still rethrows it.
    auto cancelled = Task<>::Run([] { throw OperationCanceledException(); });
    EXPECT_THROW(cancelled.Wait(), OperationCanceledException);
    EXPECT_TRUE(cancelled.IsCanceled());
}

TEST(Task, CoroutinesResumeWhenTheAwaitedTaskCompletes) {
    TaskCompletionSource<int> tcs;
    auto sum = AddLater(tcs.GetTask(), 2);
    EXPECT_FALSE(sum.IsCompleted());
    std::thread([tcs] { tcs.SetResult(40); }).join();
    EXPECT_EQ(sum.Get(), 42);

    TaskCompletionSource<> gate;
    auto failing = ThrowAfter(gate.GetTask());
    gate.SetResult();
    EXPECT_THROW(failing.Wait(), InvalidDataException);
}

TEST(Task, PoolDoesNotDeadlockWhenEveryWorkerWaits) {
    // More blocked waiters than core workers: the pool must grow to run the releasing task.
    TaskCompletionSource<> gate;
    std::vector<Task<>> waiters;
    // With 4 core workers, 8 waiters are queued ahead of the opener; 4 threads alone would all
    // block on the gate and never reach it.
    size_t n = ThreadPool::CoreThreadCount() * 2;
    for (size_t i = 0; i < n; ++i) waiters.push_back(Task<>::Run([gate] { gate.GetTask().Wait(); }));
    auto opener = Task<>::Run([gate] { gate.SetResult(); });
    ASSERT_TRUE(Task<>::WhenAll(waiters).Wait(20s));
    opener.Wait();
}

TEST(Task, PoolGrowsWhenWaitersNestBlockingScopes) {
    // A worker that marks itself blocked and then waits on a task is inside two scopes at once; it
    // is still one blocked worker, so the pool must keep adding workers for the queued work.
    TaskCompletionSource<> gate;
    std::vector<Task<>> waiters;
    size_t n = ThreadPool::CoreThreadCount() * 2;
    for (size_t i = 0; i < n; ++i) {
        waiters.push_back(Task<>::Run([gate] {
            ThreadPool::BlockingScope outer;
            gate.GetTask().Wait();
        }));
    }
    std::atomic<bool> continued{false};
    auto continuation = gate.GetTask().ContinueWith([&](const Task<>&) { continued = true; });
    auto opener = Task<>::Run([gate] { gate.SetResult(); });
    bool done = Task<>::WhenAll(waiters).Wait(20s);
    if (!done) gate.TrySetResult();  // let the waiters go so they do not outlive the test
    // ASSERT_TRUE returns from the test on failure, so the release above has to come first.
    ASSERT_TRUE(done);
    ASSERT_TRUE(continuation.Wait(20s));
    EXPECT_TRUE(continued);
    opener.Wait();
}

TEST(Task, DelayAndCancellation) {
    auto start = std::chrono::steady_clock::now();
    Task<>::Delay(30ms).Wait();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 29ms);

    CancellationTokenSource cts;
    auto delayed = Task<>::Delay(10s, cts.Token());
    cts.Cancel();
    // The limit is half the delay, so true can only come from the cancellation. Unlike the plain
    // Wait, the timed one reports a cancelled task as finished and does not throw.
    EXPECT_TRUE(delayed.Wait(5s));
    EXPECT_TRUE(delayed.IsCanceled());
}

TEST(Task, WhenAnyReportsTheFirstIndex) {
    TaskCompletionSource<> a, b;
    auto any = Task<>::WhenAny({a.GetTask(), b.GetTask()});
    b.SetResult();
    EXPECT_EQ(any.Get(), 1u);
}

TEST(Task, TimeoutAfterFailsLateTasks) {
    TaskCompletionSource<int> never;
    auto guarded = TimeoutAfter(never.GetTask(), 20, std::string("too slow"));
    try {
        guarded.Get();
        FAIL();
    } catch (const TimeoutException& e) {
        EXPECT_STREQ(e.what(), "too slow");
    }
    never.SetResult(1);  // a late outcome is ignored
    EXPECT_TRUE(guarded.IsFaulted());
    auto done = Task<int>::FromResult(5);
    // A task that has already completed is returned as it is, even with a timeout of 0.
    EXPECT_TRUE(TimeoutAfter(done, 0).SameAs(done));
}

TEST(Event, HandlersMayUnsubscribeWhileRaised) {
    Event<int> event;
    int calls = 0;
    // Declared before the subscription so the handler can capture it by reference and dispose it
    // from inside the call.
    Subscription self;
    self = event.Subscribe([&](int) {
        ++calls;
        self.Dispose();
    });
    auto other = event.Subscribe([&](int v) { calls += v; });
    event.Raise(10);
    event.Raise(10);
    // The first raise adds 1 + 10, the second only 10, since the first handler is gone by then.
    EXPECT_EQ(calls, 21);
    EXPECT_EQ(event.HandlerCount(), 1u);
}
