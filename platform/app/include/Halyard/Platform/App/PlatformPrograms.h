#pragma once
// The fixed outside programs the application starts, in one table so tests can put recording stubs
// in their place. Every start goes through core's process runner with an argument vector.
#include <mutex>
#include <string>

namespace Halyard::Platform::App {

struct PlatformPrograms {
    // Opens a folder, file or address with its default application, and starts a program file
    // given to it (halyard-open, next to the running program).
    std::string Opener = Companion("halyard-open");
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
    // Our archive "disk image" tool (halyard-diskimage, next to the running program).
    std::string DiskImageTool = Companion("halyard-diskimage");

    static PlatformPrograms Current();
    static void SetCurrent(PlatformPrograms programs);
    // A file that ships beside the running program (its executable's folder), in the build tree as
    // in any installed prefix.
    static std::string Companion(const std::string& fileName);
};

}  // namespace Halyard::Platform::App
