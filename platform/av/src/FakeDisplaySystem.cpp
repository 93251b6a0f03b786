/*
 * Answers display queries from plain in-memory lists and holds the process-wide default display
 * system. The fake's per-display methods look the id up through Find and fall back to zero, null
 * or an empty list for an unknown one, while list and service queries can be made to fail through
 * preset error codes. The default slot has its own mutex and is filled with the RandR system on
 * first use unless SetDefault came earlier.
 */
#include <Halyard/Platform/AV/DisplaySystem.h>

#include <mutex>

namespace Halyard::Platform::AV {

namespace {
std::mutex& DefaultMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<IDisplaySystem>& DefaultSlot() {
    static std::shared_ptr<IDisplaySystem> slot;
    return slot;
}
}  // namespace

std::shared_ptr<IDisplaySystem> IDisplaySystem::Default() {
    std::lock_guard lock(DefaultMutex());
    if (!DefaultSlot()) DefaultSlot() = CreateRandrDisplaySystem();
    return DefaultSlot();
}

void IDisplaySystem::SetDefault(std::shared_ptr<IDisplaySystem> system) {
    std::lock_guard lock(DefaultMutex());
    DefaultSlot() = std::move(system);
}

// The pointer refers into Displays, so adding or removing displays can invalidate it; callers use
// it at once and do not keep it.
FakeDisplaySystem::Display* FakeDisplaySystem::Find(DisplayID id) {
    for (auto& d : Displays)
        if (d.ID == id) return &d;
    return nullptr;
}

int32_t FakeDisplaySystem::GetActiveDisplayList(size_t maxDisplays, std::vector<DisplayID>* displays) {
    // A preset error returns before the output is cleared, so the caller's list keeps its old
    // content.
    if (ListError) return ListError;
    displays->clear();
    // Displays beyond the limit are left out without an error: three displays with a limit of 2
    // give the first two ids and status 0.
    for (auto& d : Displays)
        if (displays->size() < maxDisplays) displays->push_back(d.ID);
    return 0;
}

DisplayRect FakeDisplaySystem::Bounds(DisplayID display) {
    auto* d = Find(display);
    return d ? d->Bounds : DisplayRect{};
}
size_t FakeDisplaySystem::PixelsWide(DisplayID display) {
    auto* d = Find(display);
    return d ? static_cast<size_t>(d->Bounds.Width) : 0;
}
size_t FakeDisplaySystem::PixelsHigh(DisplayID display) {
    auto* d = Find(display);
    return d ? static_cast<size_t>(d->Bounds.Height) : 0;
}
uint32_t FakeDisplaySystem::VendorNumber(DisplayID display) {
    auto* d = Find(display);
    return d ? d->Vendor : 0;
}
uint32_t FakeDisplaySystem::ModelNumber(DisplayID display) {
    auto* d = Find(display);
    return d ? d->Model : 0;
}
DisplayModePtr FakeDisplaySystem::CopyDisplayMode(DisplayID display) {
    auto* d = Find(display);
    return d ? d->Current : nullptr;
}
std::vector<DisplayModePtr> FakeDisplaySystem::CopyAllDisplayModes(DisplayID display) {
    auto* d = Find(display);
    return d ? d->Modes : std::vector<DisplayModePtr>{};
}
int32_t FakeDisplaySystem::SetDisplayMode(DisplayID display, const DisplayModePtr& mode) {
    auto* d = Find(display);
    // Rejected calls leave no trace in Switches, which thus lists just the changes that took
    // effect, in order. The mode is not looked up in the display's Modes.
    if (!d || !mode) return DisplayErrorIllegalArgument;
    Switches.push_back({display, mode});
    d->Current = mode;
    return 0;
}
int32_t FakeDisplaySystem::GetDisplayServices(std::vector<DisplayService>* services) {
    if (ServicesError) return ServicesError;
    *services = Services;
    return 0;
}

}  // namespace Halyard::Platform::AV
