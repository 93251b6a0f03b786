#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <Halyard/Core/Reactive/BehaviorSubject.h>
#include <Halyard/Core/Reactive/ReplaySubject.h>
#include <Halyard/Core/Reactive/Subject.h>

#include "Recorder.h"

using namespace Halyard::Core;
using namespace Halyard::Core::Reactive;
using ReactiveTests::Recorder;

namespace {
// A source that counts its subscriptions and live connections.
struct CountingSource {
    Subject<int> subject;
    // The first counter only grows, while the second drops again on disposal. Together they tell a
    // reconnection from a connection that is still open.
    std::atomic<int> subscriptions{0}, live{0};
    Observable<int> Stream() {
        // The stream refers to this object by address, so the source must outlive its streams and
        // their subscriptions.
        return Observable<int>([this](const ObserverPtr<int>& o) {
            ++subscriptions;
            ++live;
            auto inner = subject.AsObservable().SubscribeRaw(o);
            return MakeDisposable([this, inner] {
                inner->Dispose();
                --live;
            });
        });
    }
};
}  // namespace

TEST(ReactiveReplayRefCount, ConnectsOnFirstReplaysToLateAndDisconnectsOnLast) {
    CountingSource source;
    auto shared = source.Stream().Replay(1).RefCount();
    // Building the shared stream subscribes to nothing; the first subscriber triggers the
    // connection.
    EXPECT_EQ(source.subscriptions.load(), 0);
    Recorder<int> first, second;
    auto s1 = first.SubscribeTo(shared);
    EXPECT_EQ(source.live.load(), 1);
    source.subject.OnNext(1);
    source.subject.OnNext(2);
    // The buffer holds one value, so after 1 and 2 the second subscriber starts with 2 and then
    // gets 3 live.
    auto s2 = second.SubscribeTo(shared);
    EXPECT_EQ(source.subscriptions.load(), 1) << "the second subscriber shares the connection";
    EXPECT_EQ(second.Values(), (std::vector<int>{2})) << "only the latest is replayed";
    source.subject.OnNext(3);
    EXPECT_EQ(first.Values(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(second.Values(), (std::vector<int>{2, 3}));
    // One subscriber remains, so the connection has to stay open; only the next disposal takes the
    // count from one to zero and closes it.
    s1->Dispose();
    EXPECT_EQ(source.live.load(), 1);
    s2->Dispose();
    EXPECT_EQ(source.live.load(), 0);
}

TEST(ReactiveReplayRefCount, ReconnectionStartsFreshWithoutTheOldValue) {
    CountingSource source;
    auto shared = source.Stream().Replay(1).RefCount();
    auto s1 = shared.Subscribe([](int) {});
    source.subject.OnNext(1);
    // The last subscriber leaves, which ends the connection and discards the buffer holding 1.
    // Subscribing again opens a second connection with nothing to replay.
    s1->Dispose();
    Recorder<int> again;
    auto s2 = again.SubscribeTo(shared);
    EXPECT_EQ(source.subscriptions.load(), 2);
    EXPECT_TRUE(again.Values().empty()) << "a value of a torn-down connection is not replayed";
    source.subject.OnNext(2);
    EXPECT_EQ(again.Values(), (std::vector<int>{2}));
    s2->Dispose();
}

TEST(ReactiveReplayRefCount, ValueEmittedWhileConnectingReachesTheFirstSubscriberAndIsReplayed) {
    // The source emits during its subscription, as a pipeline that makes its first resource at once.
    auto shared = Observable<int>([](const ObserverPtr<int>& o) {
                      // This runs while the first Subscribe call is still in progress. The first
                      // subscriber must get 42 exactly once, not both live and from the buffer;
                      // the second gets it from the buffer alone.
                      o->OnNext(42);
                      // There is nothing to tear down, so the source returns a null disposable,
                      // which disconnecting has to tolerate.
                      return DisposablePtr();
                  })
                      .Replay(1)
                      .RefCount();
    Recorder<int> first, second;
    auto s1 = first.SubscribeTo(shared);
    auto s2 = second.SubscribeTo(shared);
    EXPECT_EQ(first.Values(), (std::vector<int>{42}));
    EXPECT_EQ(second.Values(), (std::vector<int>{42}));
    s1->Dispose();
    s2->Dispose();
}

TEST(ReactiveReplayRefCount, SharedStateOutlivesTheObservableHandle) {
    CountingSource source;
    DisposablePtr s1;
    {
        auto shared = source.Stream().Replay(1).RefCount();
        // The subscription is all that remains after this scope, so it must keep the shared count
        // and connection alive by itself.
        s1 = shared.Subscribe([](int) {});
    }
    EXPECT_EQ(source.live.load(), 1);
    s1->Dispose();
    EXPECT_EQ(source.live.load(), 0) << "the last subscriber still disconnects";
}

TEST(ReactiveReplayRefCount, SourceCompletionEndsSubscribersAndReleasesTheConnection) {
    CountingSource source;
    auto shared = source.Stream().Replay(1).RefCount();
    Recorder<int> r;
    // The returned handle is ignored on purpose: the completion alone has to bring the live count
    // back to zero.
    r.SubscribeTo(shared);
    source.subject.OnNext(5);
    source.subject.OnCompleted();
    EXPECT_EQ(r.Completions(), 1);
    EXPECT_EQ(source.live.load(), 0);
}

TEST(ReactiveReplayRefCount, ConcurrentSubscribeAndDisposeKeepTheCountRight) {
    CountingSource source;
    auto shared = source.Stream().Replay(1).RefCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Subscribing and disposing at once keeps moving the count to and from zero, so
            // connecting and disconnecting race across four threads while the producer publishes.
            for (int i = 0; i < 500; ++i) shared.Subscribe([](int) {})->Dispose();
        });
    std::thread producer([&] {
        for (int i = 0; i < 2000; ++i) source.subject.OnNext(i);
    });
    for (auto& t : threads) t.join();
    producer.join();
    EXPECT_EQ(source.live.load(), 0);
    // One more subscriber checks that the count really returned to zero: if it were stuck higher,
    // this subscription would not reconnect.
    auto last = shared.Subscribe([](int) {});
    EXPECT_EQ(source.live.load(), 1);
    last->Dispose();
    EXPECT_EQ(source.live.load(), 0);
}

TEST(ReactivePublish, ConnectSharesOneSubscriptionUntilDisconnected) {
    CountingSource source;
    auto published = source.Stream().Publish();
    Recorder<int> a, b;
    a.SubscribeTo(published);
    b.SubscribeTo(published);
    source.subject.OnNext(0);  // not connected yet
    auto connection = published.Connect();
    // Connecting while already connected must not subscribe to the source again, so the
    // subscription count stays at 1.
    auto again = published.Connect();
    EXPECT_EQ(source.subscriptions.load(), 1);
    source.subject.OnNext(1);
    // Both recorders are still subscribed to the published stream, but with the connection gone
    // the 2 reaches neither.
    connection->Dispose();
    source.subject.OnNext(2);
    EXPECT_EQ(a.Values(), (std::vector<int>{1}));
    EXPECT_EQ(b.Values(), (std::vector<int>{1}));
    EXPECT_EQ(source.live.load(), 0);
}

TEST(ReactiveReplaySubject, ReplaysTheBufferThenTheEnd) {
    ReplaySubject<int> subject(2);
    // With room for two, the buffer holds 2 and 3 when the first recorder subscribes. After 4 it
    // holds 3 and 4, which the late recorder receives, followed by the completion.
    for (int i = 1; i <= 3; ++i) subject.OnNext(i);
    Recorder<int> live;
    live.SubscribeTo(subject);
    subject.OnNext(4);
    subject.OnCompleted();
    Recorder<int> late;
    late.SubscribeTo(subject);
    EXPECT_EQ(live.Values(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(late.Values(), (std::vector<int>{3, 4}));
    EXPECT_EQ(late.Completions(), 1);
}

TEST(ReactiveReplaySubject, SubscriberRacingPublisherSeesEveryValueOnceInOrder) {
    for (int round = 0; round < 20; ++round) {
        ReplaySubject<int> subject(1);
        // Seeds the buffer so that a subscriber has a value to receive even if it arrives before
        // the producer starts.
        subject.OnNext(0);
        std::thread producer([&] {
            for (int i = 1; i <= 2000; ++i) subject.OnNext(i);
        });
        std::vector<int> seen;
        auto sub = subject.AsObservable().Subscribe([&](int v) { seen.push_back(v); });
        producer.join();
        ASSERT_FALSE(seen.empty());
        // Timing decides the first value seen, but from there each must be one higher than the
        // last: a lost value leaves a gap and a repeated one gives a step of zero.
        for (size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i], seen[i - 1] + 1);
        EXPECT_EQ(seen.back(), 2000);
        sub->Dispose();
    }
}

TEST(ReactiveBehaviorSubject, StartsWithTheCurrentValue) {
    BehaviorSubject<int> subject(7);
    Recorder<int> r;
    r.SubscribeTo(subject);
    subject.OnNext(8);
    EXPECT_EQ(r.Values(), (std::vector<int>{7, 8}));
    EXPECT_EQ(subject.Value(), 8);
}

TEST(ReactiveOwnership, ChainWhoseSourceGoesAwayIsFreedWithoutDispose) {
    using Op = std::function<Observable<int>(Observable<int>)>;
    struct Case {
        const char* name;
        Op apply;
    };
    const Case cases[] = {
        {"Select/Where",
         [](Observable<int> s) { return s.Select([](int v) { return v; }).Where([](int) { return true; }); }},
        {"Switch",
         [](Observable<int> s) { return s.Select([](int v) { return Observable<int>::Return(v); }).Switch(); }},
        {"Switch with a live inner",
         [](Observable<int> s) {
             auto inner = std::make_shared<Subject<int>>();
             return s.Select([inner](int) { return inner->AsObservable(); }).Switch();
         }},
        {"Concat", [](Observable<int> s) { return s.Select([](int) { return Observable<int>::Never(); }).Concat(); }},
        {"Replay(1).RefCount", [](Observable<int> s) { return s.Replay(1).RefCount(); }},
        {"Publish().RefCount", [](Observable<int> s) { return s.Publish().RefCount(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto marker = std::make_shared<int>(0);
        std::weak_ptr<int> weak = marker;
        {
            Subject<int> source;
            auto handle = c.apply(source.AsObservable()).Subscribe([marker](int) {});
            marker.reset();
            source.OnNext(1);
            EXPECT_FALSE(weak.expired()) << "a live subscription keeps its handlers";
        }
        EXPECT_TRUE(weak.expired()) << "the chain went with its source";
    }
}
