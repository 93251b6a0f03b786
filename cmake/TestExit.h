// How a test executable ends. Pool threads, receive loops and timers may still be winding down when
// the last test returns; letting static destructors (loggers, OpenSSL, Qt) run under them turns a
// passed run into a crash at exit. So the run ends with _Exit once output is flushed, after the
// leak check a sanitizer build would otherwise have run from its exit handler.
#pragma once

#include "TestUnhandled.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define HALYARD_TEST_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALYARD_TEST_HAS_LSAN 1
#endif
#endif
#ifdef HALYARD_TEST_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

[[noreturn]] inline void HalyardTestExit(int result) {
    // A background failure after the last case ran, or in an isolated child after its checks.
    if (g_halyardUnhandledFailure && result == 0) result = 1;
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef HALYARD_TEST_HAS_LSAN
    if (__lsan_do_recoverable_leak_check() != 0 && result == 0) result = 1;
#endif
    std::_Exit(result);
}
