#pragma once
#include <string>
#include <vector>

#include <Halyard/Core/Process.h>

namespace Halyard::Mac::Streamer::Helpers {

// Starts a program and returns at once. The handle is kept until the program exits (dropping it
// would kill the program); a start failure reaches the caller.
inline void StartDetached(const std::string& program, std::vector<std::string> arguments) {
    Core::ProcessStartInfo info;
    info.FileName = program;
    info.Arguments = std::move(arguments);
    info.StandardOutput = Core::ProcessOutputMode::Discard;
    info.StandardError = Core::ProcessOutputMode::Discard;
    auto process = Core::Process::Start(info);
    auto exited = process->Exited();
    exited.ContinueWith([process](const Core::Task<int>&) mutable { process.reset(); });
}

}  // namespace Halyard::Mac::Streamer::Helpers
