// A case whose facility (a server, netlink, a free fixed port, namespaces) is missing. A run that
// promised every facility (HALYARD_REQUIRE_SERVICES, set by scripts/with-services) fails instead,
// so CI never turns a broken facility into a quiet skip.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define HALYARD_SKIP_UNLESS_REQUIRED(message)                           \
    do {                                                                \
        if (std::getenv("HALYARD_REQUIRE_SERVICES")) FAIL() << message; \
        GTEST_SKIP() << message;                                        \
    } while (0)
