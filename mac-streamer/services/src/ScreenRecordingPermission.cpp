/*
 * Tracks whether screen capture is allowed and runs a platform program to request it. The check is
 * a replaceable function, with PrivacyAccess used when none is given.
 */
#include <Halyard/Mac/Streamer/Permissions/ScreenRecordingPermission.h>

#include <Halyard/Core/Process.h>
#include <Halyard/Platform/App/PlatformPrograms.h>
#include <Halyard/Platform/App/PrivacyAccess.h>

namespace Halyard::Mac::Streamer::Permissions {

ScreenRecordingPermission::ScreenRecordingPermission(std::string name, std::string description,
                                                     std::function<bool()> isAllowed)
    : PermissionBase(std::move(name), std::move(description)),
      _isAllowed(isAllowed ? std::move(isAllowed)
                           : std::function<bool()>(&Platform::App::PrivacyAccess::IsScreenCaptureAllowed)) {
    // Sets the acquired state at once, so a new object already reflects the current answer.
    CheckForPermission();
}

bool ScreenRecordingPermission::CheckForPermission() {
    bool allowed = _isAllowed();
    SetIsAcquired(allowed);
    return allowed;
}

// Blocks the caller until the program exits, so the returned task is already complete. The exit
// code is not read and the acquired state is not updated here; CheckForPermission has to be called
// to learn the outcome.
Core::Task<> ScreenRecordingPermission::ApplyForPermission() {
    auto programs = Platform::App::PlatformPrograms::Current();
    Core::ProcessStartInfo info;
    info.FileName = programs.ScreenRecordingRequestProgram;
    info.Arguments = {programs.ScreenRecordingRequestArgument};
    info.StandardOutput = Core::ProcessOutputMode::Discard;
    info.StandardError = Core::ProcessOutputMode::Discard;
    auto process = Core::Process::Start(info);
    process->WaitForExit();
    process->Dispose();
    // Nothing further can raise a request here: X grants capture to whoever reaches the server.
    return Core::Task<>::CompletedTask();
}

}  // namespace Halyard::Mac::Streamer::Permissions
