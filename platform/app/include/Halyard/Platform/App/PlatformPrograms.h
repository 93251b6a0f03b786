#pragma once
// The fixed outside programs the application starts, in one table so tests can put recording stubs
// in their place. Every start goes through core's process runner with an argument vector.
#include <mutex>
#include <string>
#include <vector>

namespace Halyard::Platform::App {

struct PlatformPrograms {
    // Opens a folder, file or address with its default application, and starts a program file
    // given to it, with the arguments that follow it (halyard-open, next to the running program).
    std::string Opener = Companion("halyard-open");
    // The sound settings of the common desktops, as command lines, the current desktop's first;
    // what the microphone permission opens when the sound server cannot be reached.
    std::vector<std::vector<std::string>> SoundSettings = DesktopSoundSettings();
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
    // Our archive "disk image" tool (halyard-diskimage, next to the running program).
    std::string DiskImageTool = Companion("halyard-diskimage");

    // The first of SoundSettings whose program is found (a bare name in PATH), with the program as
    // a full path; empty when this desktop has none of them.
    std::vector<std::string> FindSoundSettings() const;
    // The full path of an executable program file: a path as given, a bare name looked up in
    // PATH; empty when there is none.
    static std::string FindProgram(const std::string& name);
    // SoundSettings' default, ordered by XDG_CURRENT_DESKTOP.
    static std::vector<std::vector<std::string>> DesktopSoundSettings();

    static PlatformPrograms Current();
    static void SetCurrent(PlatformPrograms programs);
    // A file that ships beside the running program (its executable's folder), in the build tree as
    // in any installed prefix.
    static std::string Companion(const std::string& fileName);
};

}  // namespace Halyard::Platform::App
