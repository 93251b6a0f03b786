#pragma once
// The fixed outside programs the application starts, in one table so tests can put recording stubs
// in their place. Every start goes through core's process runner with an argument vector.
#include <mutex>
#include <string>

namespace Halyard::Platform::App {

struct PlatformPrograms {
    // Opens a folder, file or address with its default application.
    std::string Opener = "xdg-open";
    // Runs a script file: the installer script, the uninstaller.
    std::string Shell = "/bin/sh";
    // Locks the user session.
    std::string LockProgram = "loginctl";
    std::string LockArgument = "lock-session";
    // Asks for the command permission; Linux gates nothing here, so the default is a program that
    // does nothing.
    std::string CommandPermissionProgram = "true";
    std::string CommandPermissionArgument = "--command-permission";
    // Run first by the screen-recording request.
    std::string ScreenRecordingRequestProgram = "true";
    std::string ScreenRecordingRequestArgument = "--screen-recording";
    // Reads GNOME's settings (the colour scheme when no portal answers).
    std::string GSettingsProgram = "gsettings";
    // Our archive "disk image" tool (halyard-diskimage).
    std::string DiskImageTool = "halyard-diskimage";

    static PlatformPrograms Current();
    static void SetCurrent(PlatformPrograms programs);
};

}  // namespace Halyard::Platform::App
