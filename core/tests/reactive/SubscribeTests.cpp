#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Core/Reactive/UnhandledError.h>

#include "Recorder.h"

using namespace Halyard::Core;
using namespace Halyard::Core::Reactive;
using ReactiveTests::Recorder;

namespace {

// Captures what reaches the unhandled-failure path during one test.
class UnhandledCapture {
public:
    UnhandledCapture() {
        _previous = SetUnhandledErrorHandler([this](std::exception_ptr e) {
            std::lock_guard lock(_mutex);
            _errors.push_back(e);
        });
    }
    ~UnhandledCapture() { SetUnhandledErrorHandler(std::move(_previous)); }
    size_t Count() {
        std::lock_guard lock(_mutex);
        return _errors.size();
    }

private:
    UnhandledErrorHandler _previous;
    std::mutex _mutex;
    std::vector<std::exception_ptr> _errors;
};

// A source that ignores the grammar, to show that Subscribe enforces it.
Observable<int> Unruly() {
    return Observable<int>([](const ObserverPtr<int>& o) {
        o->OnNext(1);
        o->OnCompleted();
        o->OnNext(2);
        o->OnError(std::make_exception_ptr(std::runtime_error("late")));
        o->OnCompleted();
        return DisposablePtr();
    });
}

}  // namespace

TEST(ReactiveSubscribe, EnforcesGrammarOfAnUnrulySource) {
    Recorder<int> r;
    r.SubscribeTo(Unruly());
    // Of the five notifications only the first value and the first completion pass; the second
    // value, the error and the repeated completion all come after the end.
    EXPECT_EQ(r.Values(), (std::vector<int>{1}));
    EXPECT_EQ(r.Completions(), 1);
    EXPECT_EQ(r.Errors(), 0u);
}

TEST(ReactiveSubscribe, NullObservableIsRejected) {
    Observable<int> none;
    EXPECT_FALSE(none);
    // A default-constructed observable holds no source, so subscribing throws at once instead of
    // reporting through an error handler.
    EXPECT_THROW(none.Subscribe(), ArgumentException);
}

TEST(ReactiveSubscribe, SubscribeFunctionFailureReachesErrorHandler) {
    // The exception must not escape from Subscribe; it arrives as an error notification.
    Observable<int> failing([](const ObserverPtr<int>&) -> DisposablePtr { throw std::runtime_error("boom"); });
    Recorder<int> r;
    r.SubscribeTo(failing);
    EXPECT_EQ(r.ErrorMessage(), "boom");
}

TEST(ReactiveSubscribe, DisposeFromInsideHandlerStopsFurtherValues) {
    Subject<int> subject;
    std::vector<int> seen;
    DisposablePtr subscription;
    // The handler uses this variable, which is assigned only after Subscribe returns. That works
    // because a plain subject sends nothing during subscription. Disposing from within the handler
    // must also not wait for that same handler to finish.
    subscription = subject.AsObservable().Subscribe([&](int v) {
        seen.push_back(v);
        if (v == 2) subscription->Dispose();
    });
    for (int i = 1; i <= 5; ++i) subject.OnNext(i);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_FALSE(subject.HasObservers());
}

TEST(ReactiveSubscribe, HandlerCapturingItsOwnHandleIsFreedAfterDispose) {
    // The sink drops its handlers once stopped, so a handler holding its own handle is no cycle.
    Subject<int> subject;
    auto marker = std::make_shared<int>(0);
    std::weak_ptr<int> weakMarker = marker;
    auto holder = std::make_shared<DisposablePtr>();
    *holder = subject.AsObservable().Subscribe([holder, marker](int) { (*holder)->Dispose(); });
    marker.reset();
    // The handler disposes its own subscription here. Once the test drops its last reference to
    // the holder, only a handler still stored somewhere could keep the marker alive.
    subject.OnNext(1);
    holder.reset();
    EXPECT_TRUE(weakMarker.expired());
}

TEST(ReactiveSubscribe, DisposeWaitsForRunningHandlerOnAnotherThread) {
    Subject<int> subject;
    std::atomic<bool> inHandler{false}, release{false}, handlerDone{false};
    std::atomic<int> afterDispose{0};
    std::atomic<bool> disposed{false};
    auto subscription = subject.AsObservable().Subscribe([&](int v) {
        // Counts calls that begin after Dispose has returned; the producer keeps publishing up to
        // 999 to give such calls a chance to occur.
        if (disposed) ++afterDispose;
        if (v == 1) {
            inHandler = true;
            while (!release) std::this_thread::yield();
            handlerDone = true;
        }
    });
    std::thread producer([&] {
        subject.OnNext(1);
        for (int i = 2; i < 1000; ++i) subject.OnNext(i);
    });
    while (!inHandler) std::this_thread::yield();
    // Starts only once the producer is held inside the handler, so Dispose is called while a
    // notification is running.
    std::thread disposer([&] {
        subscription->Dispose();
        // Dispose returned: the handler that was running has finished.
        EXPECT_TRUE(handlerDone.load());
        disposed = true;
    });
    // Gives the disposer time to enter Dispose while the handler is still blocked. Releasing
    // earlier could let the handler finish first and leave the waiting untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    disposer.join();
    producer.join();
    EXPECT_EQ(afterDispose.load(), 0);
}

TEST(ReactiveSubscribe, ConcurrentProducersAreSerialized) {
    Subject<int> subject;
    std::atomic<int> inside{0}, overlaps{0}, count{0};
    auto subscription = subject.AsObservable().Subscribe([&](int) {
        if (inside.fetch_add(1) != 0) ++overlaps;
        ++count;
        inside.fetch_sub(1);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) subject.OnNext(i);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    // Four threads publish 2000 values each, so serializing the calls must not lose any of the
    // 8000.
    EXPECT_EQ(count.load(), 8000);
    subscription->Dispose();
}

TEST(ReactiveSubscribe, ThrowingHandlerEndsSubscriptionAndIsReported) {
    UnhandledCapture unhandled;
    Subject<int> subject;
    int runs = 0;
    auto subscription = subject.AsObservable().Subscribe([&](int) {
        ++runs;
        throw std::runtime_error("handler failed");
    });
    // The handler's exception stays away from the producer and goes to the unhandled hook once.
    // The subscription ends with it, so the second value does not run the handler again.
    EXPECT_NO_THROW(subject.OnNext(1));
    subject.OnNext(2);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(unhandled.Count(), 1u);
    EXPECT_FALSE(subject.HasObservers());
}

TEST(ReactiveSubscribe, ErrorWithoutHandlerIsReported) {
    UnhandledCapture unhandled;
    Subject<int> subject;
    auto subscription = subject.AsObservable().Subscribe([](int) {});
    // The subscription has no error handler, so the error goes to the unhandled hook instead of
    // vanishing.
    subject.OnError(std::make_exception_ptr(std::runtime_error("x")));
    EXPECT_EQ(unhandled.Count(), 1u);
}

TEST(ReactiveSubject, LateSubscriberGetsTheEndOnly) {
    Subject<int> subject;
    subject.OnNext(1);
    subject.OnCompleted();
    subject.OnNext(2);
    Recorder<int> r;
    // A plain subject keeps no values, so the 1 is not replayed, and the 2 was ignored because it
    // came after the completion.
    r.SubscribeTo(subject);
    EXPECT_TRUE(r.Values().empty());
    EXPECT_EQ(r.Completions(), 1);
}

TEST(ReactiveSubject, AfterDisposePublishingIsIgnoredAndSubscribingFails) {
    Subject<int> subject;
    Recorder<int> early;
    early.SubscribeTo(subject);
    auto stream = subject.AsObservable();
    subject.Dispose();
    EXPECT_NO_THROW(subject.OnNext(1));
    EXPECT_TRUE(early.Values().empty());
    Recorder<int> late;
    // The stream was obtained before disposal. Subscribing to it now reports the failure through
    // the error handler and does not throw.
    late.SubscribeTo(stream);
    EXPECT_EQ(late.Errors(), 1u);
}

TEST(ReactiveSubject, UnsubscribingFromADisposedSubjectIsHarmless) {
    auto subject = std::make_unique<Subject<int>>();
    auto subscription = subject->AsObservable().Subscribe([](int) {});
    // The subscription outlives its subject, so disposing it afterwards must not touch the
    // destroyed object.
    subject.reset();
    EXPECT_NO_THROW(subscription->Dispose());
}

TEST(ReactiveSubject, SubscribingInsideANotificationStartsWithTheNextValue) {
    Subject<int> subject;
    Recorder<int> inner;
    DisposablePtr innerSub;
    auto outer = subject.AsObservable().Subscribe([&](int v) {
        // Subscribes while 1 is still being delivered. The new observer does not join that
        // delivery, so the first value it sees is 2.
        if (v == 1) innerSub = inner.SubscribeTo(subject);
    });
    subject.OnNext(1);
    subject.OnNext(2);
    EXPECT_EQ(inner.Values(), (std::vector<int>{2}));
}
