#include <Halyard/Core/CurrentProcess.h>
#include <Halyard/Core/FileHelper.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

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

bool IsNumber(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}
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

bool CurrentProcess::IsAlreadyRunning() { return IsRunning(Name(), Id()); }

bool CurrentProcess::IsRunning(const std::string& name, int excludeId, const std::string& procRoot) {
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
