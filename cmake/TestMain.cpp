// main() of every test executable that does not bring its own.
#include "TestExit.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    HalyardInstallTestFailureHandler();
    HalyardTestRunExit(RUN_ALL_TESTS());
}
