#pragma once
#include <functional>

#include <spdlog/spdlog.h>

namespace Halyard::Core::Reactive::detail {

// Scheduled work must not take its thread down with it.
inline void RunLogged(const std::function<void()>& action, const char* where) noexcept {
    try {
        action();
    } catch (const std::exception& e) {
        spdlog::error("{}: scheduled work failed: {}", where, e.what());
    } catch (...) {
        spdlog::error("{}: scheduled work failed with an unknown failure", where);
    }
}

}  // namespace Halyard::Core::Reactive::detail
