/*
 * Checks that TimeoutAfter limits the wait for a task, and that the safe helpers put up with null,
 * disposed or throwing objects. Each table row settles a source before or after TimeoutAfter is
 * called and compares the returned task with the expected outcome. A second thread delivers the
 * later outcomes while the test waits on the guarded task, and it is joined before the final
 * check. The other tests cover tasks without a result, the default result of MarshalTaskResults,
 * and where a failing cancellation handler's error goes.
 */
#include <Halyard/Core/Task.h>
#include <Halyard/Core/TaskExtensions.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "TestUnhandled.h"

using namespace Halyard::Core;
using namespace std::chrono_literals;

namespace {

// State of the source when TimeoutAfter is called. Anything but Pending means the task is already
// finished, so there is nothing left to limit.
enum class Before { Pending, Value, Failed, Canceled };
enum class Later { Nothing, Value, Fail, Cancel };
enum class Expect { SameTask, Value, Timeout, Failure, Canceled, BadArgument };

// milliseconds is the limit passed to TimeoutAfter; laterAfter is how long the second thread
// sleeps before it applies later. With no message the row checks just the type of the time-out,
// not its text.
struct TimeoutCase {
    const char* name;
    int milliseconds;
    Before before;
    Later later;
    std::chrono::milliseconds laterAfter;
    Expect expect;
    std::optional<std::string> message;
};
// Cases print as their names in test listings.
inline void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class TimeoutAfterTable : public ::testing::TestWithParam<TimeoutCase> {};

}  // namespace

TEST_P(TimeoutAfterTable, Outcome) {
    const auto& c = GetParam();
    TaskCompletionSource<int> source;
    if (c.before == Before::Value) source.SetResult(42);
    if (c.before == Before::Failed) source.TrySetException(InvalidDataException("early"));
    if (c.before == Before::Canceled) source.TrySetCanceled();
    auto task = source.GetTask();

    // The limit is checked during the call itself, not reported through a returned task. Leaving
    // here also means the second thread is not started.
    if (c.expect == Expect::BadArgument) {
        EXPECT_THROW(TimeoutAfter(task, c.milliseconds, c.message), ArgumentOutOfRangeException);
        return;
    }
    auto guarded = TimeoutAfter(task, c.milliseconds, c.message);
    // Checked before the second thread exists, so nothing but the zero limit can have completed
    // the task.
    if (c.milliseconds == 0 && c.before == Before::Pending) {
        EXPECT_TRUE(guarded.IsCompleted());  // at once
    }

    // Uses the source and the row by reference, so it must be joined before the test ends. For
    // Nothing it just sleeps and leaves the source pending.
    std::thread later([&] {
        std::this_thread::sleep_for(c.laterAfter);
        if (c.later == Later::Value) source.TrySetResult(42);
        if (c.later == Later::Fail) source.TrySetException(InvalidDataException("late"));
        if (c.later == Later::Cancel) source.TrySetCanceled();
    });
    switch (c.expect) {
        // Has to be the very same task, not a new one with an equal outcome.
        case Expect::SameTask: EXPECT_TRUE(guarded.SameAs(task)); break;
        case Expect::Value: EXPECT_EQ(guarded.Get(), 42); break;
        case Expect::Timeout:
            // Written out instead of using EXPECT_THROW because the text of the exception is
            // compared too. Another exception type would leave the test and fail it.
            try {
                guarded.Get();
                ADD_FAILURE() << "no time-out";
            } catch (const TimeoutException& e) {
                if (c.message) {
                    EXPECT_EQ(e.what(), *c.message);
                }
            }
            break;
        case Expect::Failure: EXPECT_THROW(guarded.Get(), InvalidDataException); break;
        case Expect::Canceled:
            EXPECT_THROW(guarded.Get(), OperationCanceledException);
            EXPECT_TRUE(guarded.IsCanceled());
            break;
        case Expect::BadArgument: break;
    }
    // Joining first makes sure the late outcome has been delivered. In LateValueStaysTimedOut the
    // limit passes at 30 ms and the value comes at 300 ms, and the guarded task must still be
    // faulted.
    later.join();
    // A later outcome of the guarded task never changes the result.
    if (c.expect == Expect::Timeout) {
        EXPECT_TRUE(guarded.IsFaulted());
    }
}

// A limit of -1 means none, and anything below it, such as -2, is a bad argument. 0 times out at
// once unless the task is already finished, in which case that task is returned. The in-time rows
// allow 10000 ms for an outcome due after 20 ms, so a slow machine does not turn them into
// time-outs.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeoutAfterTable,
    ::testing::Values(
        TimeoutCase{"NoLimitReturnsTheTask", -1, Before::Pending, Later::Value, 20ms, Expect::SameTask, "m"},
        TimeoutCase{"ZeroFailsAtOnce", 0, Before::Pending, Later::Nothing, 0ms, Expect::Timeout, "m"},
        TimeoutCase{"ZeroWithoutMessage", 0, Before::Pending, Later::Nothing, 0ms, Expect::Timeout, std::nullopt},
        TimeoutCase{"ZeroOnCompletedReturnsIt", 0, Before::Value, Later::Nothing, 0ms, Expect::SameTask, "m"},
        TimeoutCase{"FailedReturnsIt", 100, Before::Failed, Later::Nothing, 0ms, Expect::SameTask, "m"},
        TimeoutCase{"CanceledReturnsIt", 100, Before::Canceled, Later::Nothing, 0ms, Expect::SameTask, "m"},
        TimeoutCase{"ValueInTime", 10000, Before::Pending, Later::Value, 20ms, Expect::Value, "m"},
        TimeoutCase{"FailureInTime", 10000, Before::Pending, Later::Fail, 20ms, Expect::Failure, "m"},
        TimeoutCase{"CancelInTime", 10000, Before::Pending, Later::Cancel, 20ms, Expect::Canceled, "m"},
        TimeoutCase{"LateValueStaysTimedOut", 30, Before::Pending, Later::Value, 300ms, Expect::Timeout, "late"},
        TimeoutCase{"NegativeIsInvalid", -2, Before::Pending, Later::Nothing, 0ms, Expect::BadArgument, "m"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimeoutAfter, VoidTasksAndDefaultResults) {
    TaskCompletionSource<> never;
    EXPECT_THROW(TimeoutAfter(never.GetTask(), 20, std::string("x")).Wait(), TimeoutException);
    TaskCompletionSource<> soon;
    // Called without a message, which is optional. The source is completed after the guard is in
    // place, so the result has to pass through it.
    auto guarded = TimeoutAfter(soon.GetTask(), 10000);
    soon.SetResult();
    EXPECT_NO_THROW(guarded.Wait());

    // A source without a result of the proxy's type yields the default value.
    TaskCompletionSource<int> proxy;
    // The finished task carries no value, so the int proxy completes with 0 instead of failing or
    // staying pending.
    MarshalTaskResults<int>(Task<>::CompletedTask(), proxy);
    EXPECT_EQ(proxy.GetTask().Get(), 0);
}

namespace {
// Counts before it throws, so the test can tell that Dispose was really called and its error
// swallowed.
struct Throwing : IDisposable {
    int calls = 0;
    void Dispose() override {
        ++calls;
        throw IOException("broken");
    }
};
struct ThrowingStream : Stream {
    size_t Read(std::span<uint8_t>) override { return 0; }
    void Write(std::span<const uint8_t>) override {}
    void Dispose() override { throw IOException("broken"); }
};
}  // namespace

TEST(SafeHelpers, AbsentOrBrokenObjectsAreTolerated) {
    // The cast gives the null a type, which selects the raw-pointer form; the next line covers an
    // empty shared pointer.
    DisposeSafe(static_cast<IDisposable*>(nullptr));
    DisposeSafe(std::shared_ptr<Throwing>());
    auto throwing = std::make_shared<Throwing>();
    EXPECT_NO_THROW(DisposeSafe(throwing));
    EXPECT_EQ(throwing->calls, 1);

    CloseSafe(static_cast<Stream*>(nullptr));
    ThrowingStream stream;
    // The stream lives on the stack, so CloseSafe may close it but must not delete it.
    EXPECT_NO_THROW(CloseSafe(&stream));

    CancelSafe(static_cast<CancellationTokenSource*>(nullptr));
    auto cts = std::make_shared<CancellationTokenSource>();
    bool cancelled = false;
    auto reg = cts->Token().Register([&] { cancelled = true; });
    CancelSafe(cts);
    // Read straight after the call, so the callback has to run before CancelSafe returns.
    EXPECT_TRUE(cancelled);
    cts->Dispose();
    // Cancelling a source that is already disposed has to be tolerated as well.
    EXPECT_NO_THROW(CancelSafe(cts));
    auto failing = std::make_shared<CancellationTokenSource>();
    auto bad = failing->Token().Register([] { throw IOException("handler"); });
    // Has to be in place before the cancellation, because the handler's error goes to the
    // unhandled-failure path and not to the caller of CancelSafe. The exact list below also shows
    // that it arrives once.
    Halyard::Testing::UnhandledCapture unhandled;
    EXPECT_NO_THROW(CancelSafe(failing));
    EXPECT_EQ(unhandled.Messages(), std::vector<std::string>{"handler"});
}
