#pragma once
#include <spdlog/spdlog.h>

#include <Halyard/Core/CurrentProcess.h>

namespace Halyard::Mac::Streamer::Helpers {

// The process is about to be killed: whatever was logged must reach the files first.
inline void FlushLogs() {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    if (auto logger = spdlog::default_logger()) logger->flush();
}

[[noreturn]] inline void EndOwnProcess() {
    FlushLogs();
    Core::CurrentProcess::Kill();
}

}  // namespace Halyard::Mac::Streamer::Helpers
