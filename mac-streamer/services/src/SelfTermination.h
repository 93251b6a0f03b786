#pragma once
#include <spdlog/spdlog.h>

#include <Halyard/Core/CurrentProcess.h>
#include <Halyard/Core/PendingSaves.h>
#include <Halyard/Platform/AV/VirtualAudioDevices.h>

namespace Halyard::Mac::Streamer::Helpers {

// The process is about to be killed: whatever was logged must reach the files first.
inline void FlushLogs() {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    if (auto logger = spdlog::default_logger()) logger->flush();
}

// Uninstall and update end the program here: the audio devices it loaded go with it, and a
// settings change still waiting for its countdown is written first.
[[noreturn]] inline void EndOwnProcess() {
    Core::PendingSaves::FlushAll();
    Platform::AV::VirtualAudioDevices::ReleaseForProcess();
    FlushLogs();
    Core::CurrentProcess::Kill();
}

}  // namespace Halyard::Mac::Streamer::Helpers
