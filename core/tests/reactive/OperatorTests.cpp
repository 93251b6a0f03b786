/*
 * Checks the stream operators by what reaches the subscriber: values, their order, how the stream
 * ends and whether sources are released. Most inputs are Subjects fed by hand, and delivery
 * happens during the OnNext call, so single-threaded tests compare right after feeding. Inner
 * streams are followed through HasObservers or through a log of subscriptions and disposals.
 * Concurrent tests join their threads before comparing the outcome, and the sequential
 * asynchronous test holds its tasks open with TaskCompletionSource to decide when each operation
 * ends.
 */
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <Halyard/Core/Reactive/CombineLatest.h>
#include <Halyard/Core/Reactive/Defer.h>
#include <Halyard/Core/Reactive/FromAsync.h>
#include <Halyard/Core/Reactive/Subject.h>

#include "Recorder.h"

using namespace Halyard::Core;
using namespace Halyard::Core::Reactive;
using ReactiveTests::Recorder;

namespace {
// Builds the exception pointer without throwing, so a test can hand a failure straight to OnError.
std::exception_ptr Boom() { return std::make_exception_ptr(std::runtime_error("boom")); }
}  // namespace

TEST(ReactiveSelectWhereDo, MapFilterAndSideEffectInOrder) {
    Subject<int> subject;
    std::vector<int> done;
    Recorder<std::string> r;
    // Ignoring the returned subscription does not end the stream: the values fed below still
    // arrive.
    r.SubscribeTo(subject.AsObservable()
                      .Where([](int v) { return v % 2 == 1; })
                      .Do([&](int v) { done.push_back(v); })
                      .Select([](int v) { return std::to_string(v * 10); }));
    for (int i = 1; i <= 5; ++i) subject.OnNext(i);
    subject.OnCompleted();
    // Do sits between Where and Select, so it sees the odd inputs before they are multiplied: 3 is
    // logged as 3 and recorded as "30".
    EXPECT_EQ(done, (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(r.Values(), (std::vector<std::string>{"10", "30", "50"}));
    EXPECT_EQ(r.Completions(), 1);
}

TEST(ReactiveSelectWhereDo, ThrowingFunctionEndsTheStreamWithItsFailure) {
    using Op = std::function<Observable<int>(Observable<int>)>;
    struct Case {
        const char* name;
        Op apply;
    };
    const Case cases[] = {
        {"Select",
         [](Observable<int> s) {
             // A throw expression may stand as one branch of a conditional; the result type then
             // comes from the other branch, here int.
             return s.Select([](int v) { return v == 2 ? throw std::runtime_error("bad") : v; });
         }},
        {"Where",
         [](Observable<int> s) {
             return s.Where([](int v) { return v == 2 ? throw std::runtime_error("bad") : true; });
         }},
        {"Do",
         [](Observable<int> s) {
             return s.Do([](int v) {
                 if (v == 2) throw std::runtime_error("bad");
             });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Subject<int> subject;
        Recorder<int> r;
        r.SubscribeTo(c.apply(subject.AsObservable()));
        // 1 passes, 2 makes the operator's function throw, and 3 arrives after the end, so it must
        // not be recorded.
        for (int i = 1; i <= 3; ++i) subject.OnNext(i);
        EXPECT_EQ(r.Values(), (std::vector<int>{1}));
        EXPECT_EQ(r.ErrorMessage(), "bad");
        EXPECT_FALSE(subject.HasObservers());  // the failed chain let go of its source
    }
}

TEST(ReactiveCombineLatest, EmitsOnlyOnceEverySourceHasAValue) {
    Subject<int> a;
    Subject<std::string> b;
    Subject<bool> c;
    Recorder<std::tuple<int, std::string, bool>> r;
    r.SubscribeTo(CombineLatest(a.AsObservable(), b.AsObservable(), c.AsObservable()));
    a.OnNext(1);
    b.OnNext("x");
    // Replaces a's earlier 1 before any tuple exists. The first tuple therefore holds 2, and the 1
    // is never seen downstream.
    a.OnNext(2);
    EXPECT_TRUE(r.Values().empty());
    c.OnNext(true);
    // Once all three sources have a value, a change of one is enough: the tuple repeats 2 and true
    // from the stored values.
    b.OnNext("y");
    using T = std::tuple<int, std::string, bool>;
    EXPECT_EQ(r.Values(), (std::vector<T>{T{2, "x", true}, T{2, "y", true}}));
}

TEST(ReactiveCombineLatest, CompletionRules) {
    // A source that completes after a value still contributes that value, so the stream lasts
    // until the others complete. One that completes without a value makes a full tuple impossible,
    // so the stream ends at once.
    struct Case {
        const char* name;
        std::function<void(Subject<int>&, Subject<int>&)> drive;
        int completions;
    };
    const Case cases[] = {
        {"one completes after a value: stream goes on",
         [](auto& a, auto& b) {
             a.OnNext(1);
             a.OnCompleted();
             b.OnNext(2);
         },
         0},
        {"one completes without a value: stream ends", [](auto& a, auto&) { a.OnCompleted(); }, 1},
        {"both complete after values",
         [](auto& a, auto& b) {
             a.OnNext(1);
             b.OnNext(2);
             a.OnCompleted();
             b.OnCompleted();
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Subject<int> a, b;
        Recorder<std::tuple<int, int>> r;
        r.SubscribeTo(CombineLatest(a.AsObservable(), b.AsObservable()));
        c.drive(a, b);
        EXPECT_EQ(r.Completions(), c.completions);
    }
}

TEST(ReactiveCombineLatest, ErrorOfAnySourceEndsAndReleasesTheOthers) {
    Subject<int> a, b;
    Recorder<std::tuple<int, int>> r;
    r.SubscribeTo(CombineLatest(a.AsObservable(), b.AsObservable()));
    a.OnNext(1);
    b.OnError(Boom());
    // Arrives after the error and must have no effect. No tuple was possible earlier either, as b
    // failed before giving a value.
    a.OnNext(2);
    EXPECT_EQ(r.Errors(), 1u);
    EXPECT_TRUE(r.Values().empty());
    EXPECT_FALSE(a.HasObservers());
}

TEST(ReactiveCombineLatest, LastTupleReflectsLatestValuesUnderConcurrentSources) {
    Subject<int> a, b;
    std::mutex m;
    std::tuple<int, int> last{-1, -1};
    auto sub = CombineLatest(a.AsObservable(), b.AsObservable()).Subscribe([&](const std::tuple<int, int>& t) {
        std::lock_guard lock(m);
        last = t;
    });
    // Both threads finish on 5000, so whichever delivers last must pair its value with the other's
    // newest. Ending on {5000, 4999} would mean that an older tuple overtook a newer one on its
    // way to the handler.
    std::thread ta([&] {
        for (int i = 0; i <= 5000; ++i) a.OnNext(i);
    });
    std::thread tb([&] {
        for (int i = 0; i <= 5000; ++i) b.OnNext(i);
    });
    ta.join();
    tb.join();
    sub->Dispose();
    std::lock_guard lock(m);
    EXPECT_EQ(last, (std::tuple<int, int>{5000, 5000}));
}

namespace {
// An inner stream that logs its subscription and disposal, as a resource-making pipeline would.
Observable<int> Logged(std::vector<std::string>& log, int id) {
    // The log is captured by reference and must outlive the subscription, as disposal writes to it
    // too. The id is emitted during subscription, before the disposable is returned, and the
    // stream never completes by itself.
    return Observable<int>([&log, id](const ObserverPtr<int>& o) {
        log.push_back("subscribe " + std::to_string(id));
        o->OnNext(id);
        return MakeDisposable([&log, id] { log.push_back("dispose " + std::to_string(id)); });
    });
}
}  // namespace

TEST(ReactiveSwitch, DisposesThePreviousInnerBeforeSubscribingTheNext) {
    std::vector<std::string> log;
    Subject<int> outer;
    Recorder<int> r;
    auto sub = r.SubscribeTo(outer.AsObservable().Select([&](int id) { return Logged(log, id); }).Switch());
    outer.OnNext(1);
    outer.OnNext(2);
    outer.OnNext(3);
    sub->Dispose();
    // A repeated Dispose must add no second "dispose 3" to the log.
    sub->Dispose();
    // Each inner disposed exactly once, before the next is made; the last by the subscription's disposal.
    EXPECT_EQ(log, (std::vector<std::string>{"subscribe 1", "dispose 1", "subscribe 2", "dispose 2", "subscribe 3",
                                             "dispose 3"}));
    EXPECT_EQ(r.Values(), (std::vector<int>{1, 2, 3}));
}

TEST(ReactiveSwitch, FollowsOnlyTheLatestInner) {
    Subject<Observable<int>> outer;
    Subject<int> first, second;
    Recorder<int> r;
    r.SubscribeTo(outer.AsObservable().Switch());
    outer.OnNext(first.AsObservable());
    first.OnNext(1);
    outer.OnNext(second.AsObservable());
    // The switch to second has already released first, so 99 has no observer to reach.
    first.OnNext(99);
    second.OnNext(2);
    EXPECT_EQ(r.Values(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(first.HasObservers());
}

TEST(ReactiveSwitch, EndRules) {
    struct Case {
        const char* name;
        std::function<void(Subject<Observable<int>>&, Subject<int>&)> drive;
        int completions;
        size_t errors;
    };
    const Case cases[] = {
        {"outer completes while inner runs: goes on", [](auto& o, auto&) { o.OnCompleted(); }, 0, 0},
        {"inner completes while outer runs: goes on", [](auto&, auto& i) { i.OnCompleted(); }, 0, 0},
        {"both complete",
         [](auto& o, auto& i) {
             o.OnCompleted();
             i.OnCompleted();
         },
         1, 0},
        {"inner fails", [](auto&, auto& i) { i.OnError(Boom()); }, 0, 1},
        {"outer fails", [](auto& o, auto&) { o.OnError(Boom()); }, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Subject<Observable<int>> outer;
        Subject<int> inner;
        Recorder<int> r;
        r.SubscribeTo(outer.AsObservable().Switch());
        // Makes the inner stream current before drive runs, so each case starts with both streams
        // open. Completion needs both to complete, in contrast to an error, where one failing
        // stream is enough.
        outer.OnNext(inner.AsObservable());
        c.drive(outer, inner);
        EXPECT_EQ(r.Completions(), c.completions);
        EXPECT_EQ(r.Errors(), c.errors);
    }
}

TEST(ReactiveSwitch, SwitchingWhileTheOldInnerEmitsOnAnotherThread) {
    // The old inner keeps publishing on its own thread while the outer moves on: nothing from it
    // may arrive after the switch, and nothing may crash.
    for (int round = 0; round < 20; ++round) {
        Subject<Observable<int>> outer;
        // Shared, because the producer thread keeps its own copy of the pointer while it
        // publishes.
        auto busy = std::make_shared<Subject<int>>();
        Subject<int> calm;
        std::atomic<bool> switched{false}, stop{false};
        std::atomic<int> staleAfterSwitch{0};
        auto sub = outer.AsObservable().Switch().Subscribe([&](int v) {
            // Only busy emits, and it emits 0. The flag is set after the outer OnNext(calm) has
            // returned, so values delivered before or during the switch are not counted as stale.
            if (v == 0 && switched) ++staleAfterSwitch;
        });
        outer.OnNext(busy->AsObservable());
        std::thread producer([&, busy] {
            while (!stop) busy->OnNext(0);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        outer.OnNext(calm.AsObservable());
        switched = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The producer loops until it sees stop, so the flag must be set before the join.
        stop = true;
        producer.join();
        EXPECT_EQ(staleAfterSwitch.load(), 0);
        sub->Dispose();
    }
}

TEST(ReactiveConcat, RunsInnersOneAfterAnotherInArrivalOrder) {
    Subject<Observable<int>> outer;
    Subject<int> a, b;
    Recorder<int> r;
    r.SubscribeTo(outer.AsObservable().Concat());
    outer.OnNext(a.AsObservable());
    outer.OnNext(b.AsObservable());
    outer.OnNext(Observable<int>::Return(3));
    // A Subject does not keep values for later observers, so this 99 is lost rather than delivered
    // when b's turn comes.
    b.OnNext(99);  // not yet subscribed
    a.OnNext(1);
    EXPECT_FALSE(b.HasObservers());
    a.OnCompleted();
    EXPECT_TRUE(b.HasObservers());
    b.OnNext(2);
    // b is still running and Return(3) is still queued, so the end of the outer stream must not
    // complete the result yet.
    outer.OnCompleted();
    EXPECT_EQ(r.Completions(), 0);
    // Lets the queued Return(3) run. It delivers 3 and completes immediately, and with the outer
    // stream already finished the whole result completes.
    b.OnCompleted();
    EXPECT_EQ(r.Values(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(r.Completions(), 1);
}

TEST(ReactiveConcat, ManySynchronousInnersDoNotRecurse) {
    std::vector<Observable<int>> list;
    // Each inner completes while it is being subscribed. Starting the next one from inside that
    // completion would nest a call level per inner, 100000 deep here, and could exhaust the stack.
    for (int i = 0; i < 100000; ++i) list.push_back(Observable<int>::Return(i));
    Recorder<int> r;
    r.SubscribeTo(Concat(std::move(list)));
    EXPECT_EQ(r.Values().size(), 100000u);
    EXPECT_EQ(r.Completions(), 1);
}

TEST(ReactiveConcat, DisposeStopsTheActiveInnerAndDropsQueuedOnes) {
    std::vector<std::string> log;
    Subject<Observable<int>> outer;
    auto sub = outer.AsObservable().Concat().Subscribe();
    // This inner neither emits nor completes, so it stays active and the second one waits in the
    // queue. The log must hold no "subscribe 2" after the disposal.
    outer.OnNext(Observable<int>([&](const ObserverPtr<int>&) {
        log.push_back("subscribe a");
        return MakeDisposable([&] { log.push_back("dispose a"); });
    }));
    outer.OnNext(Logged(log, 2));
    sub->Dispose();
    EXPECT_EQ(log, (std::vector<std::string>{"subscribe a", "dispose a"}));
}

TEST(ReactiveDefer, CallsTheFactoryAtEachSubscription) {
    int calls = 0;
    // Building the deferred stream leaves calls at 0. Each subscription then increments it first,
    // so the two recorders get 1 and 2.
    auto deferred = Defer([&] { return Observable<int>::Return(++calls); });
    EXPECT_EQ(calls, 0);
    Recorder<int> r1, r2;
    r1.SubscribeTo(deferred);
    r2.SubscribeTo(deferred);
    EXPECT_EQ(r1.Values(), (std::vector<int>{1}));
    EXPECT_EQ(r2.Values(), (std::vector<int>{2}));
}

TEST(ReactiveDefer, FactoryFailureReachesTheSubscriber) {
    Recorder<int> r;
    r.SubscribeTo(Defer([]() -> Observable<int> { throw std::runtime_error("no"); }));
    EXPECT_EQ(r.ErrorMessage(), "no");
    Recorder<int> n;
    // A factory that returns a default-constructed Observable is reported to the subscriber as an
    // error too.
    n.SubscribeTo(Defer([] { return Observable<int>(); }));
    EXPECT_EQ(n.Errors(), 1u);
}

// The pattern behind sequential asynchronous handlers: each value becomes a deferred operation,
// concatenated, so a run starts only when the previous one has finished.
TEST(ReactiveFromAsync, ConcatenatedOperationsNeverOverlapAndKeepOrder) {
    Subject<int> clicks;
    std::mutex m;
    std::vector<TaskCompletionSource<>> pending;
    std::vector<int> started;
    auto sub = clicks.AsObservable()
                   .Select([&](int v) {
                       // Defer holds the operation back until Concat subscribes to it. v is
                       // captured by value because the factory runs after the selector has
                       // returned.
                       return Defer([&, v] {
                           return FromAsync([&, v] {
                               // Operations start on whichever thread finished the one before, so
                               // both vectors are guarded by the mutex.
                               std::lock_guard lock(m);
                               started.push_back(v);
                               pending.emplace_back();
                               return pending.back().GetTask();
                           });
                       });
                   })
                   .Concat()
                   .Subscribe();
    clicks.OnNext(1);
    clicks.OnNext(2);
    clicks.OnNext(3);
    auto startedNow = [&] {
        std::lock_guard lock(m);
        return started;
    };
    EXPECT_EQ(startedNow(), (std::vector<int>{1}));
    // Finish the first run on another thread: the next one starts there.
    std::thread([&] {
        // The source is copied out and the lock released before SetResult. Completing the task
        // starts the next operation on this same thread, and that operation locks m, so holding
        // the non-recursive mutex here would deadlock.
        TaskCompletionSource<> first;
        {
            std::lock_guard lock(m);
            first = pending[0];
        }
        first.SetResult();
    }).join();
    EXPECT_EQ(startedNow(), (std::vector<int>{1, 2}));
    TaskCompletionSource<> second;
    {
        std::lock_guard lock(m);
        second = pending[1];
    }
    // Called without the lock for the same reason as the first; the third operation has started by
    // the time this returns.
    second.SetResult();
    EXPECT_EQ(startedNow(), (std::vector<int>{1, 2, 3}));
    sub->Dispose();
    std::lock_guard lock(m);
    // Holding the lock is fine here: the subscription is disposed and no fourth value was queued,
    // so no operation starts from this call.
    pending[2].SetResult();  // an unfinished task would keep its continuation alive
}

TEST(ReactiveFromAsync, FailedOperationEndsTheStream) {
    Recorder<Unit> r;
    r.SubscribeTo(FromAsync([] { return Task<>::FromException(std::make_exception_ptr(std::runtime_error("op"))); }));
    // The end is awaited before the outcome is read, so the check does not depend on which thread
    // delivers it.
    EXPECT_TRUE(r.WaitForEnd());
    EXPECT_EQ(r.ErrorMessage(), "op");
    Recorder<int> v;
    v.SubscribeTo(FromAsync([] { return Task<int>::FromResult(7); }));
    EXPECT_TRUE(v.WaitForEnd());
    EXPECT_EQ(v.Values(), (std::vector<int>{7}));
}
