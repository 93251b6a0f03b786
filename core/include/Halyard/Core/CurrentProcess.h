#pragma once
#include <string>

namespace Halyard::Core {

// The running process: identity, the single-instance test and self-termination.
class CurrentProcess {
public:
    static int Id();
    // The kernel's name of this process (its command name).
    static const std::string& Name();
    // True when this user already runs this program: another process holds the instance lock (a
    // file named after the program in the user's runtime folder) and has not exited and has at
    // least one thread that is not stopped. A holder that cannot be inspected counts as running.
    // Otherwise this process takes the lock and keeps it for its life, so the copy started next
    // finds it. Without a usable runtime folder, false.
    static bool IsAlreadyRunning();
    // The instance lock of this program for this user; empty when there is no private folder for it.
    static std::string InstanceLockPath();
    // Whether the process with this id is alive in the sense above; procRoot is the proc file system.
    enum class Liveness { Live, Stopped, Exited, Unknown };
    static Liveness Inspect(int pid, const std::string& procRoot = "/proc");
    // True when a live process of this name other than excludeId exists (a candidate that cannot
    // be inspected counts as running; an unreadable process list, not).
    static bool IsRunning(const std::string& name, int excludeId, const std::string& procRoot = "/proc",
                          const std::string& executableName = {});
    // The file name of the program, untruncated (the kernel keeps only 15 characters of Name()).
    static const std::string& ExecutableName();
    // Ends this process at once. Never returns.
    [[noreturn]] static void Kill();
};

}  // namespace Halyard::Core
