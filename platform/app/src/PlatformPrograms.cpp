#include <Halyard/Platform/App/PlatformPrograms.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <Halyard/Core/AssemblyHelper.h>

namespace Halyard::Platform::App {
namespace {
std::mutex& ProgramsMutex() {
    static std::mutex m;
    return m;
}
PlatformPrograms& Programs() {
    static PlatformPrograms p;
    return p;
}
}  // namespace

PlatformPrograms PlatformPrograms::Current() {
    std::lock_guard lock(ProgramsMutex());
    return Programs();
}

void PlatformPrograms::SetCurrent(PlatformPrograms programs) {
    std::lock_guard lock(ProgramsMutex());
    Programs() = std::move(programs);
}

std::string PlatformPrograms::FindProgram(const std::string& name) {
    auto isProgram = [](const std::filesystem::path& path) {
        std::error_code ec;
        return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
    };
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return isProgram(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty() || folder[0] != '/') continue;  // a relative entry would depend on our working folder
        auto candidate = std::filesystem::path(folder) / name;
        if (isProgram(candidate)) return candidate.string();
    }
    return {};
}

std::vector<std::string> PlatformPrograms::FindSoundSettings() const {
    for (const auto& command : SoundSettings) {
        if (command.empty()) continue;
        auto program = FindProgram(command.front());
        if (program.empty()) continue;
        auto found = command;
        found.front() = program;
        return found;
    }
    return {};
}

std::vector<std::vector<std::string>> PlatformPrograms::DesktopSoundSettings() {
    struct Entry {
        const char* desktop;  // as XDG_CURRENT_DESKTOP names it; empty: any desktop
        std::vector<std::string> command;
    };
    const std::vector<Entry> entries = {
        {"GNOME", {"gnome-control-center", "sound"}},
        {"KDE", {"systemsettings", "kcm_pulseaudio"}},
        {"MATE", {"mate-volume-control"}},
        {"X-Cinnamon", {"cinnamon-settings", "sound"}},
        {"XFCE", {"pavucontrol"}},
        {"LXQt", {"pavucontrol-qt"}},
        {"", {"pavucontrol"}},
        {"", {"pavucontrol-qt"}},
    };
    const char* current = std::getenv("XDG_CURRENT_DESKTOP");
    std::string desktops = current ? ":" + std::string(current) + ":" : std::string();
    auto ours = [&](const Entry& e) {
        return e.desktop[0] != '\0' && desktops.find(":" + std::string(e.desktop) + ":") != std::string::npos;
    };
    std::vector<std::vector<std::string>> ordered;
    for (const auto& e : entries)
        if (ours(e)) ordered.push_back(e.command);
    for (const auto& e : entries)
        if (!ours(e) && std::find(ordered.begin(), ordered.end(), e.command) == ordered.end())
            ordered.push_back(e.command);
    return ordered;
}

std::string PlatformPrograms::Companion(const std::string& fileName) {
    return (std::filesystem::path(Core::AssemblyHelper::ExecutableDirectory()) / fileName).string();
}

}  // namespace Halyard::Platform::App
