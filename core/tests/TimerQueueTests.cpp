#include <Halyard/Core/TimerQueue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <WaitUntil.h>

using namespace Halyard::Core;
using namespace std::chrono_literals;
using Halyard::Testing::WaitUntil;

// Callers keep timer handles for a whole attempt or session; what the action captured must not
// live that long once the timer has run, or once it was cancelled and its time has come.
TEST(TimerQueue, WhatAnActionHoldsIsFreedOnceItsTimeHasComeWhileTheHandleIsKept) {
    struct Case {
        const char* name;
        bool inlineAction;
        bool cancel;
    };
    for (const auto& c : {Case{"on the pool", false, false}, Case{"inline", true, false},
                          Case{"cancelled", false, true}, Case{"cancelled inline", true, true}}) {
        SCOPED_TRACE(c.name);
        auto held = std::make_shared<int>(1);
        std::weak_ptr<int> watch = held;
        std::atomic<int> runs{0};
        auto action = [held = std::move(held), &runs] { ++runs; };
        auto handle = c.inlineAction ? TimerQueue::ScheduleInline(5ms, std::move(action))
                                     : TimerQueue::Schedule(5ms, std::move(action));
        if (c.cancel) handle->Dispose();
        EXPECT_TRUE(WaitUntil([&] { return watch.expired(); }));
        EXPECT_EQ(runs.load(), c.cancel ? 0 : 1);
    }
}
