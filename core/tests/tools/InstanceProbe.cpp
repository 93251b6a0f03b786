// halyard-instance-probe: starts as the program does. A second copy ends at once; the first takes
// the program's main-thread name (which on Linux renames the process) and stays until it is ended
// or a minute has passed.
#include <chrono>
#include <cstdio>
#include <thread>

#include <Halyard/Core/CurrentProcess.h>
#include <Halyard/Core/Threading.h>

int main() {
    using Halyard::Core::CurrentProcess;
    if (CurrentProcess::IsAlreadyRunning()) {
        std::printf("already running\n");
        std::fflush(stdout);
        CurrentProcess::Kill();
    }
    Halyard::Core::SetCurrentThreadName("Halyard.Main");
    std::printf("running\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
}
