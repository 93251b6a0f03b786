#pragma once
// The settings singletons and the static managers live for the whole process. A case that needs
// them fresh runs its body in a child process (gtest's death-test machinery re-executes this binary
// for just that case), so cases stay independent even when the binary runs them all at once.
#include "TestExit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>

inline void RunIsolated(const std::function<void()>& body) {
    // For a look at one case's own output: run it here, in this process.
    if (std::getenv("HALYARD_TEST_IN_PROCESS")) {
        body();
        return;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::dup2(2, 1);  // failures of the child show in the parent's report
            body();
            // The child ends like a whole test run: leak-checked, without static destructors.
            HalyardTestExit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
