#include <Halyard/Core/CurrentProcess.h>
#include <Halyard/Core/FileHelper.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace Halyard::Core {

namespace {
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The state letter of a /proc stat line: the field after the parenthesised command name.
char StateOf(const std::string& stat) {
    // Searched from the end because the command name may itself contain a parenthesis: in "7 (a)
    // b) S 1" the last one leads to S.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return '?';
    return stat[close + 2];
}

bool IsNumber(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// A folder only this user can write: a lock file in it cannot be planted or removed by others.
bool IsPrivateFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The user's runtime folder: XDG_RUNTIME_DIR, else the login manager's folder for this user, else
// a private folder of ours in the temporary folder.
std::string RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime)) return runtime;
    const std::string user = std::to_string(::geteuid());
    if (IsPrivateFolder("/run/user/" + user)) return "/run/user/" + user;
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    const std::string own = (temp / ("halyard-runtime-" + user)).string();
    ::mkdir(own.c_str(), 0700);
    return IsPrivateFolder(own) ? own : std::string();
}

enum class LockResult { Taken, Held, Failed };

// A POSIX record lock: the kernel drops it when the process ends however it ends, and tells a
// contender which process holds it.
LockResult TryLock(const std::string& path, int& fd, int& holder) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return LockResult::Failed;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return LockResult::Failed;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
        // For a person looking: which process holds it.
        const std::string text = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) < 0) {
            // The lock itself is what counts; its text is only informative.
        }
        return LockResult::Taken;
    }
    const bool contended = errno == EACCES || errno == EAGAIN;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool asked = contended && ::fcntl(fd, F_GETLK, &probe) == 0;
    // This process holds no lock on the file, so closing it releases nothing.
    ::close(fd);
    fd = -1;
    if (!contended) return LockResult::Failed;
    holder = !asked ? -1 : probe.l_type == F_UNLCK ? 0 : probe.l_pid;
    return LockResult::Held;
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

const std::string& CurrentProcess::ExecutableName() {
    static const std::string name = [] {
        std::error_code ec;
        auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : path.filename().string();
    }();
    return name;
}

std::string CurrentProcess::InstanceLockPath() {
    static const std::string path = [] {
        auto folder = RuntimeFolder();
        const std::string& program = ExecutableName().empty() ? Name() : ExecutableName();
        return folder.empty() || program.empty() ? std::string() : folder + "/" + program + ".lock";
    }();
    return path;
}

bool CurrentProcess::IsAlreadyRunning() {
    static std::mutex mutex;
    static int lockFd = -1;  // kept open for the life of the process: closing it drops the lock
    std::lock_guard guard(mutex);
    if (lockFd >= 0) return false;
    const std::string path = InstanceLockPath();
    if (path.empty()) return false;
    // Bounded: a holder that ends between our two questions lets the next attempt take the lock.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = -1;
        int holder = -1;
        switch (TryLock(path, fd, holder)) {
            case LockResult::Taken: lockFd = fd; return false;
            case LockResult::Failed: return false;
            case LockResult::Held: break;
        }
        if (holder == 0) continue;    // released meanwhile
        if (holder < 0) return true;  // held, by a process we cannot see
        switch (Inspect(holder)) {
            case Liveness::Live:
            case Liveness::Unknown: return true;
            case Liveness::Stopped: return false;
            case Liveness::Exited: continue;
        }
    }
    return false;
}

CurrentProcess::Liveness CurrentProcess::Inspect(int pid, const std::string& procRoot) {
    const auto dir = std::filesystem::path(procRoot) / std::to_string(pid);
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec) && !ec) return Liveness::Exited;
    try {
        char state = StateOf(FileHelper::ReadAllText(dir / "stat"));
        if (state == 'Z' || state == 'X' || state == 'x') return Liveness::Exited;  // not reaped yet
        std::filesystem::directory_iterator tasks(dir / "task");
        for (auto& task : tasks) {
            char ts = StateOf(FileHelper::ReadAllText(task.path() / "stat"));
            if (ts != 'T' && ts != 't' && ts != 'Z' && ts != 'X') return Liveness::Live;
        }
        return Liveness::Stopped;
    } catch (...) {
        return Liveness::Unknown;
    }
}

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
        switch (Inspect(std::atoi(pidText.c_str()), procRoot)) {
            case Liveness::Live:
            case Liveness::Unknown: return true;
            case Liveness::Stopped:
            case Liveness::Exited: break;
        }
    }
    return false;
}

void CurrentProcess::Kill() {
    ::kill(::getpid(), SIGKILL);
    // SIGKILL ends the process without destructors or exit handlers; _Exit does likewise should
    // the call return.
    std::_Exit(1);
}

}  // namespace Halyard::Core
