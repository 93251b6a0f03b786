// How a test executable ends. Pool threads, receive loops and timers may still be winding down when
// the last test returns; letting static destructors (loggers, OpenSSL, Qt) run under them turns a
// passed run into a crash at exit. So the run ends with _Exit once output is flushed, after the
// leak check a sanitizer build would otherwise have run from its exit handler.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "LeakCheckedExit.h"
#include "TestUnhandled.h"

// The line CTest reads as a skip (SKIP_REGULAR_EXPRESSION). It is printed only by a run whose
// cases were all skipped and whose process then ended cleanly, so a skipped case that fails
// afterwards (a leak, a late background failure) keeps its failing status.
inline constexpr const char* HalyardSkippedLine = "[ halyard ] every case skipped, the run ended cleanly";

// Ends a child that ran part of a case, or any process that is not a whole run.
[[noreturn]] inline void HalyardTestExit(int result) {
    // A background failure after the checks of the case (or of the child) ran.
    if (g_halyardUnhandledFailure && result == 0) result = 1;
    HalyardLeakCheckedExit(result);
}

// Ends a whole run with the result of RUN_ALL_TESTS.
[[noreturn]] inline void HalyardTestRunExit(int result) {
    const auto& unit = *::testing::UnitTest::GetInstance();
    bool allSkipped = unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count();
    if (g_halyardUnhandledFailure && result == 0) result = 1;
    result = HalyardWithLeakCheck(result);
    if (result == 0 && allSkipped) {
        std::printf("%s\n", HalyardSkippedLine);
        std::fflush(stdout);
    }
    std::_Exit(result);
}
