#include <Halyard/Core/CurrentProcess.h>
#include <Halyard/Core/FileHelper.h>

#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace Halyard::Core {

namespace {
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The state letter of a /proc stat line: the field after the parenthesised command name.
char StateOf(const std::string& stat) {
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return '?';
    return stat[close + 2];
}

bool IsNumber(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }
}  // namespace

int CurrentProcess::Id() {
    static const int id = static_cast<int>(::getpid());
    return id;
}

const std::string& CurrentProcess::Name() {
    static const std::string name = [] {
        try {
            return Trimmed(FileHelper::ReadAllText("/proc/self/comm"));
        } catch (...) {
            return std::string();
        }
    }();
    return name;
}

const std::string& CurrentProcess::ExecutableName() {
    static const std::string name = [] {
        std::error_code ec;
        auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : path.filename().string();
    }();
    return name;
}

bool CurrentProcess::IsAlreadyRunning() { return IsRunning(Name(), Id(), "/proc", ExecutableName()); }

bool CurrentProcess::IsRunning(const std::string& name, int excludeId, const std::string& procRoot,
                               const std::string& executableName) {
    std::error_code ec;
    std::filesystem::directory_iterator it(procRoot, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        auto pidText = it->path().filename().string();
        if (!IsNumber(pidText) || std::atoi(pidText.c_str()) == excludeId) continue;
        std::string comm;
        try {
            comm = Trimmed(FileHelper::ReadAllText(it->path() / "comm"));
        } catch (...) {
            continue;  // not comparable: gone before we could read its name
        }
        if (comm != name) continue;
        // The kernel cuts names to 15 characters, so "Halyard.Mac.Streamer" and
        // "Halyard.Mac.Streamer.Tests" look alike there; the program's file name tells them apart.
        if (!executableName.empty()) {
            std::string command;
            try {
                command = FileHelper::ReadAllText(it->path() / "cmdline");
            } catch (...) {
                // Gone or unreadable: it is judged below like any candidate that cannot be inspected.
            }
            auto first = command.substr(0, command.find('\0'));
            if (!first.empty() && std::filesystem::path(first).filename().string() != executableName) continue;
        }
        try {
            char state = StateOf(FileHelper::ReadAllText(it->path() / "stat"));
            if (state == 'Z' || state == 'X' || state == 'x') continue;  // exited, not reaped yet
            bool anyActive = false;
            std::filesystem::directory_iterator tasks(it->path() / "task");
            for (auto& task : tasks) {
                char ts = StateOf(FileHelper::ReadAllText(task.path() / "stat"));
                if (ts != 'T' && ts != 't' && ts != 'Z' && ts != 'X') {
                    anyActive = true;
                    break;
                }
            }
            if (anyActive) return true;
        } catch (...) {
            return true;  // a candidate we cannot inspect counts as running
        }
    }
    return false;
}

void CurrentProcess::Kill() {
    ::kill(::getpid(), SIGKILL);
    std::_Exit(1);
}

}  // namespace Halyard::Core
