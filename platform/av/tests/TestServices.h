#pragma once
// Skips a test when its server is missing, or fails it when the run promised the servers.
#include <gtest/gtest.h>

#include <cstdlib>

#define HALYARD_NEED_SERVICE(variable)                                                     \
    do {                                                                                   \
        if (!std::getenv(variable)) {                                                      \
            if (std::getenv("HALYARD_REQUIRE_SERVICES")) FAIL() << variable " is not set"; \
            GTEST_SKIP() << variable " is not set";                                        \
        }                                                                                  \
    } while (0)
