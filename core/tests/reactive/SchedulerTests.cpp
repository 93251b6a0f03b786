#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include <Halyard/Core/Reactive/EventLoopScheduler.h>
#include <Halyard/Core/Reactive/ImmediateScheduler.h>
#include <Halyard/Core/Reactive/ManualScheduler.h>
#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Core/Reactive/ThreadPoolScheduler.h>
#include <Halyard/Core/Reactive/Timer.h>
#include <Halyard/Core/ThreadPool.h>

#include <WaitUntil.h>
#include "Recorder.h"
#include "TestUnhandled.h"

using namespace std::chrono_literals;
using namespace Halyard::Core;
using namespace Halyard::Core::Reactive;
using Halyard::Testing::WaitUntil;
using ReactiveTests::Recorder;

namespace {
// The buffer exceeds Linux's limit of 15 characters plus terminator, and zero-filling it makes a
// failed lookup yield an empty string.
std::string CurrentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}
}  // namespace

TEST(ReactiveManualScheduler, RunsNothingUntilToldThenInDueOrder) {
    ManualScheduler scheduler;
    std::vector<std::string> log;
    scheduler.Schedule(30ms, [&] { log.push_back("30"); });
    scheduler.Schedule(10ms, [&] { log.push_back("10"); });
    scheduler.Schedule([&] { log.push_back("now"); });
    auto cancelled = scheduler.Schedule(20ms, [&] { log.push_back("20"); });
    cancelled->Dispose();
    EXPECT_TRUE(log.empty());
    // Only the undelayed action is due at time 0. Advancing to 15 ms then runs "10", and advancing
    // to exactly 30 ms runs "30", so an action is due when the clock equals its time. The disposed
    // 20 ms action is neither run nor counted.
    EXPECT_EQ(scheduler.RunPending(), 1u);
    EXPECT_EQ(scheduler.AdvanceBy(15ms), 1u);
    EXPECT_EQ(scheduler.Now(), 15ms);
    scheduler.AdvanceBy(15ms);
    EXPECT_EQ(log, (std::vector<std::string>{"now", "10", "30"}));
    EXPECT_EQ(scheduler.PendingCount(), 0u);
}

TEST(ReactiveTimers, TimerAndIntervalFollowTheSchedulerClock) {
    auto scheduler = std::make_shared<ManualScheduler>();
    Recorder<int64_t> once, ticks;
    once.SubscribeTo(Timer(100ms, scheduler));
    auto interval = ticks.SubscribeTo(Interval(40ms, scheduler));
    // At 99 ms the interval has fired at 40 and 80, giving 0 and 1, while the timer is 1 ms short.
    // The next step reaches 100, where the timer emits its single 0 and completes.
    scheduler->AdvanceBy(99ms);
    EXPECT_TRUE(once.Values().empty());
    EXPECT_EQ(ticks.Values(), (std::vector<int64_t>{0, 1}));
    scheduler->AdvanceBy(1ms);
    EXPECT_EQ(once.Values(), (std::vector<int64_t>{0}));
    EXPECT_EQ(once.Completions(), 1);
    // Left running, the interval would tick again at 120, 160 and so on within the next 200 ms.
    // The zero pending count shows that its next tick was withdrawn too.
    interval->Dispose();
    scheduler->AdvanceBy(200ms);
    EXPECT_EQ(ticks.Values().size(), 2u);
    EXPECT_EQ(scheduler->PendingCount(), 0u);
}

TEST(ReactiveEventLoopScheduler, RunsWorkInOrderOnOneNamedThread) {
    EventLoopScheduler loop("NetThread");
    std::mutex m;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::string name;
    std::atomic<int> done{0};
    for (int i = 0; i < 200; ++i)
        loop.Schedule([&, i] {
            std::lock_guard lock(m);
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
            name = CurrentThreadName();
            ++done;
        });
    WaitUntil([&] { return done >= 200; });
    std::lock_guard lock(m);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(name, "NetThread");
}

TEST(ReactiveEventLoopScheduler, DelayedWorkRunsWhenDueAndCanBeCancelled) {
    EventLoopScheduler loop;
    std::mutex m;
    std::vector<std::string> log;
    std::atomic<bool> finished{false};
    auto add = [&](std::string s) {
        std::lock_guard lock(m);
        log.push_back(std::move(s));
    };
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration late{};
    loop.Schedule(60ms, [&] {
        add("60");
        late = std::chrono::steady_clock::now() - start;
        finished = true;
    });
    loop.Schedule(20ms, [&] { add("20"); });
    loop.Schedule(40ms, [&] { add("cancelled"); })->Dispose();
    loop.Schedule([&] { add("now"); });
    WaitUntil([&] { return finished.load(); });
    ASSERT_TRUE(finished);
    std::lock_guard lock(m);
    EXPECT_EQ(log, (std::vector<std::string>{"now", "20", "60"}));
    EXPECT_GE(late, 60ms);
}

TEST(ReactiveEventLoopScheduler, FailingActionDoesNotStopTheLoop) {
    Halyard::Testing::UnhandledCapture unhandled;
    EventLoopScheduler loop;
    std::atomic<bool> ran{false};
    loop.Schedule([] { throw std::runtime_error("action failed"); });
    loop.Schedule([&] { ran = true; });
    WaitUntil([&] { return ran.load(); });
    EXPECT_TRUE(ran);
    EXPECT_EQ(unhandled.Messages(), std::vector<std::string>{"action failed"});
}

TEST(ReactiveEventLoopScheduler, DisposeFromItsOwnThreadDoesNotHang) {
    auto loop = std::make_shared<EventLoopScheduler>();
    std::atomic<bool> disposed{false};
    loop->Schedule([&, loop] {
        loop->Dispose();
        disposed = true;
    });
    WaitUntil([&] { return disposed.load(); });
    EXPECT_TRUE(disposed);
    EXPECT_THROW(loop->Schedule([] {}), ObjectDisposedException);
    EXPECT_THROW(loop->Schedule(1ms, [] {}), ObjectDisposedException);
    loop.reset();
}

TEST(ReactiveEventLoopScheduler, DisposeDropsPendingWorkAndJoins) {
    std::atomic<int> ran{0};
    {
        EventLoopScheduler loop;
        // Dispose must discard this action and not wait ten seconds for it. The destructor then
        // runs on a loop that is already disposed, which must also work.
        loop.Schedule(10s, [&] { ++ran; });
        loop.Dispose();
    }
    EXPECT_EQ(ran.load(), 0);
}

TEST(ReactiveObserveOn, DeliversInOrderOneAtATimeOnTheScheduler) {
    struct Case {
        const char* name;
        std::function<SchedulerPtr()> make;
    };
    const Case cases[] = {
        {"pool", [] { return ThreadPoolScheduler::Instance(); }},
        {"event loop", [] { return std::make_shared<EventLoopScheduler>("ObserveOnTest"); }},
        {"immediate", [] { return ImmediateScheduler::Instance(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scheduler = c.make();
        Subject<int> subject;
        std::atomic<int> inside{0}, overlaps{0};
        Recorder<int> r;
        // Do sits below ObserveOn, so its overlap check runs where the scheduler delivers and not
        // where the subject publishes.
        auto sub = subject.AsObservable()
                       .ObserveOn(scheduler)
                       .Do([&](int) {
                           // fetch_add returns the previous value, so anything but 0 means another
                           // call was still between the two counter updates.
                           if (inside.fetch_add(1) != 0) ++overlaps;
                           inside.fetch_sub(1);
                       })
                       .Subscribe([&](int v) { r.Add(v); });
        constexpr int count = 5000;
        std::thread producer([&] {
            for (int i = 0; i < count; ++i) subject.OnNext(i);
        });
        producer.join();
        // Joining the producer proves only that all values were published; delivery through the
        // scheduler may still be going on.
        ASSERT_TRUE(r.WaitForCount(count));
        auto values = r.Values();
        for (int i = 0; i < count; ++i) ASSERT_EQ(values[i], i);
        EXPECT_EQ(overlaps.load(), 0);
        // Ends the subscription before the recorder and counters it refers to go out of scope at
        // the end of this round.
        sub->Dispose();
    }
}

TEST(ReactiveObserveOn, DisposeDropsQueuedNotifications) {
    auto scheduler = std::make_shared<ManualScheduler>();
    Subject<int> subject;
    Recorder<int> r;
    auto sub = r.SubscribeTo(subject.AsObservable().ObserveOn(scheduler));
    subject.OnNext(1);
    subject.OnNext(2);
    EXPECT_TRUE(r.Values().empty()) << "nothing before the scheduler runs";
    scheduler->RunPending();
    EXPECT_EQ(r.Values(), (std::vector<int>{1, 2}));
    // The value and the completion are both waiting in the queue when the subscription is
    // disposed, so running the scheduler afterwards must deliver neither.
    subject.OnNext(3);
    subject.OnCompleted();
    sub->Dispose();
    scheduler->RunAll();
    EXPECT_EQ(r.Values(), (std::vector<int>{1, 2}));
    EXPECT_EQ(r.Completions(), 0);
}

TEST(ReactiveObserveOn, CarriesTheEndAfterTheValues) {
    auto scheduler = std::make_shared<ManualScheduler>();
    Subject<int> subject;
    Recorder<int> r;
    r.SubscribeTo(subject.AsObservable().ObserveOn(scheduler));
    subject.OnNext(1);
    // The error queues behind 1 and must not overtake it. The 2 comes after the end and is
    // dropped.
    subject.OnError(std::make_exception_ptr(std::runtime_error("late")));
    subject.OnNext(2);
    scheduler->RunAll();
    EXPECT_EQ(r.Values(), (std::vector<int>{1}));
    EXPECT_EQ(r.ErrorMessage(), "late");
}

TEST(ReactiveThreadPoolScheduler, DelayedWorkRunsOnThePool) {
    std::atomic<bool> onPool{false}, ran{false};
    auto start = std::chrono::steady_clock::now();
    std::atomic<int64_t> elapsedMs{0};
    ThreadPoolScheduler::Instance()->Schedule(30ms, [&] {
        onPool = ThreadPool::IsPoolThread();
        elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        ran = true;
    });
    WaitUntil([&] { return ran.load(); });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(onPool);
    EXPECT_GE(elapsedMs.load(), 30);
}

TEST(ReactiveObserveOn, StopsQueueingWhenTheSchedulerIsGone) {
    auto loop = std::make_shared<EventLoopScheduler>();
    Subject<int> subject;
    Recorder<int> r;
    auto sub = r.SubscribeTo(subject.AsObservable().ObserveOn(loop));
    // From here the loop's Schedule throws, yet the producer calling OnNext must not see that
    // exception. The second value checks that this still holds after the first failed attempt.
    loop->Dispose();
    EXPECT_NO_THROW(subject.OnNext(1));
    EXPECT_NO_THROW(subject.OnNext(2));
    EXPECT_TRUE(r.Values().empty());
    sub->Dispose();
}
