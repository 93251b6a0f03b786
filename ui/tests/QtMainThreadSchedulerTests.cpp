#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QThread>

#include <Halyard/Core/Reactive/UnhandledError.h>
#include <Halyard/Streamer/Forms/QtMainThreadScheduler.h>

#include "FormsTestSupport.h"
#include "TestUnhandled.h"

using Halyard::Streamer::Forms::QtMainThreadScheduler;
using namespace FormsTests;

namespace {

TEST(QtMainThreadSchedulerTest, RunsWorkFromAnyThreadOnTheMainThreadInOrder) {
    QtMainThreadScheduler scheduler;
    std::vector<int> order;
    std::atomic<bool> offMain{false};
    std::thread([&] {
        for (int i = 0; i < 50; ++i)
            scheduler.Schedule([&, i] {
                if (QThread::currentThread() != QCoreApplication::instance()->thread()) offMain = true;
                order.push_back(i);
            });
    }).join();
    // The join guarantees that all 50 Schedule calls have returned, but no events have been pumped
    // yet, so an entry here could only come from work run inline.
    EXPECT_TRUE(order.empty()) << "work is queued, never run on the calling thread";
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 50; }));
    EXPECT_FALSE(offMain);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(QtMainThreadSchedulerTest, AFailingActionGoesToTheUnhandledPathAndLaterWorkStillRuns) {
    std::atomic<int> failures{0};
    Halyard::Core::Reactive::SetUnhandledErrorHandler([&](std::exception_ptr) { ++failures; });
    QtMainThreadScheduler scheduler;
    bool ranAfter = false;
    scheduler.Schedule([] { throw std::runtime_error("handler failed"); });
    scheduler.Schedule([&] { ranAfter = true; });
    ASSERT_TRUE(PumpUntil([&] { return ranAfter; }));
    EXPECT_EQ(failures, 1);
    HalyardInstallTestFailureHandler();
}

TEST(QtMainThreadSchedulerTest, DelayedWorkWaitsAndCanBeCancelled) {
    QtMainThreadScheduler scheduler;
    std::atomic<bool> ran{false};
    std::atomic<bool> cancelledRan{false};
    auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ranAt;
    scheduler.Schedule(std::chrono::milliseconds(50), [&] {
        ranAt = std::chrono::steady_clock::now();
        ran = true;
    });
    auto cancelled = scheduler.Schedule(std::chrono::milliseconds(20), [&] { cancelledRan = true; });
    cancelled->Dispose();
    ASSERT_TRUE(PumpUntil([&] { return ran.load(); }));
    // Leaves 5 ms of slack under the requested 50 for a timer that fires slightly early.
    EXPECT_GE(ranAt - started, std::chrono::milliseconds(45));
    // The 20 ms deadline has already passed; pumping longer lets an action that escaped
    // cancellation show itself.
    Pump(std::chrono::milliseconds(50));
    EXPECT_FALSE(cancelledRan);
}

}  // namespace
