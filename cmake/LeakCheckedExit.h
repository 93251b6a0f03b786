// Ends a process of the test tree (a test run, a child it forked, a program a test starts) without
// static destructors, which would run under threads still winding down, but after the leak check
// that a sanitizer build would otherwise have run from its exit handler: a leak fails the exit.
#pragma once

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

// The status after the leak check: a leak turns success into 1.
inline int HalyardWithLeakCheck(int result) {
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef HALYARD_TEST_HAS_LSAN
    if (__lsan_do_recoverable_leak_check() != 0 && result == 0) result = 1;
#endif
    return result;
}

[[noreturn]] inline void HalyardLeakCheckedExit(int result) { std::_Exit(HalyardWithLeakCheck(result)); }
