/*
 * Keeps one process-wide set of helper programs, seeded from a build-time macro when that is
 * defined. Readers get a copy and writers replace the whole set, both under the same mutex.
 */
#include <Halyard/Platform/App/PlatformPrograms.h>

namespace Halyard::Platform::App {
namespace {
std::mutex& ProgramsMutex() {
    static std::mutex m;
    return m;
}
PlatformPrograms& Programs() {
    static PlatformPrograms p = [] {
        PlatformPrograms programs;
#ifdef HALYARD_DISKIMAGE_TOOL
        programs.DiskImageTool = HALYARD_DISKIMAGE_TOOL;
#endif
        return programs;
    }();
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

}  // namespace Halyard::Platform::App
