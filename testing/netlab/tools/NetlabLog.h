#pragma once
// One log line of a test-network program: the monotonic clock in seconds (shared by every process
// and namespace on the machine, so the lines of several programs can be put in one order), then
// the text.
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace Halyard::Testing::Netlab {

inline double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline void Log(const std::string& text) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::printf("[%.3f] %s\n", MonotonicSeconds(), text.c_str());
    std::fflush(stdout);
}

}  // namespace Halyard::Testing::Netlab
