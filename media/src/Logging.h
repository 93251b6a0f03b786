#pragma once
#include <memory>

#include <spdlog/spdlog.h>

namespace Halyard::FFmpeg::detail {

// The library's logger: a child of the process's default logger, so it goes where the program logs.
inline spdlog::logger& Log() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        auto existing = spdlog::get("FFmpeg");
        return existing ? existing : spdlog::default_logger()->clone("FFmpeg");
    }();
    return *logger;
}

}  // namespace Halyard::FFmpeg::detail
