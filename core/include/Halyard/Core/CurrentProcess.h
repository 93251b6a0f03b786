#pragma once
#include <string>

namespace Halyard::Core {

// The running process: identity, the single-instance test and self-termination.
class CurrentProcess {
public:
    static int Id();
    // The kernel's name of this process (its command name).
    static const std::string& Name();
    // True when another live process of the same name exists: one that has not exited and has at
    // least one thread that is not stopped. A candidate that cannot be inspected counts as
    // running; when the process list cannot be read, false.
    static bool IsAlreadyRunning();
    // The same test for any name, excluding one process id; procRoot is the proc file system.
    static bool IsRunning(const std::string& name, int excludeId, const std::string& procRoot = "/proc",
                          const std::string& executableName = {});
    // The file name of the program, untruncated (the kernel keeps only 15 characters of Name()).
    static const std::string& ExecutableName();
    // Ends this process at once. Never returns.
    [[noreturn]] static void Kill();
};

}  // namespace Halyard::Core
