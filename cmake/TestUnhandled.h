// A failure that escapes background work (pool work, a timer, a subscription without an error
// handler) ends the real program, so in a test it fails the case that was running, and the run
// when it comes after the last case has returned.
#pragma once

#include <Halyard/Core/UnhandledError.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

inline std::atomic<bool> g_halyardUnhandledFailure{false};

inline std::string HalyardDescribeFailure(std::exception_ptr error) {
    if (!error) return "a failure without an exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "a failure that is not a std::exception";
    }
}

inline void HalyardTestUnhandledFailure(std::exception_ptr error) {
    g_halyardUnhandledFailure = true;
    std::string text = HalyardDescribeFailure(error);
    std::fprintf(stderr, "unhandled failure in background work: %s\n", text.c_str());
    std::fflush(stderr);
    ADD_FAILURE() << "unhandled failure in background work: " << text;
}

// The handler of a test run; a case that installs its own puts this one back when it is done.
inline void HalyardInstallTestFailureHandler() {
    Halyard::Core::SetUnhandledErrorHandler(&HalyardTestUnhandledFailure);
}

namespace Halyard::Testing {

// Collects the background failures a case provokes on purpose (their texts), and puts the previous
// handler back when it goes.
class UnhandledCapture {
public:
    UnhandledCapture() {
        _previous = Core::SetUnhandledErrorHandler([this](std::exception_ptr error) {
            std::lock_guard lock(_mutex);
            _messages.push_back(HalyardDescribeFailure(error));
        });
    }
    ~UnhandledCapture() { Core::SetUnhandledErrorHandler(std::move(_previous)); }
    UnhandledCapture(const UnhandledCapture&) = delete;
    UnhandledCapture& operator=(const UnhandledCapture&) = delete;

    std::vector<std::string> Messages() {
        std::lock_guard lock(_mutex);
        return _messages;
    }

private:
    Core::UnhandledErrorHandler _previous;
    std::mutex _mutex;
    std::vector<std::string> _messages;
};

}  // namespace Halyard::Testing
