#include <Halyard/Platform/App/PlatformPrograms.h>

#include <filesystem>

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

std::string PlatformPrograms::Companion(const std::string& fileName) {
    return (std::filesystem::path(Core::AssemblyHelper::ExecutableDirectory()) / fileName).string();
}

}  // namespace Halyard::Platform::App
