#pragma once
#include <functional>

#include <Halyard/Core/UnhandledError.h>

namespace Halyard::Core::Reactive::detail {

// Scheduled work must not take its thread down with it; its failure goes the unhandled path.
inline void RunReported(const std::function<void()>& action, const char* where) noexcept {
    try {
        action();
    } catch (...) {
        ReportUnhandledError(std::current_exception(), where);
    }
}

}  // namespace Halyard::Core::Reactive::detail
