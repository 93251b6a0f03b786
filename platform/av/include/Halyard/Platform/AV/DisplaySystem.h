#pragma once
// The display list, bounds, modes and mode switching, display product information and the
// display-change notification. RandrDisplaySystem backs it with X11 RandR: every active RandR
// monitor is one display (its identifier is the monitor's name atom), its modes are those of the
// monitor's first output. A monitor without an output (a plain --setmonitor region) has no current
// mode. Vendor, model and product names come from the outputs' EDID; Xvfb has none, a real case.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Halyard/Core/Event.h>

namespace Halyard::Platform::AV {

using DisplayID = uint32_t;

inline constexpr int32_t DisplayErrorSuccess = 0;
inline constexpr int32_t DisplayErrorFailure = 1000;
inline constexpr int32_t DisplayErrorIllegalArgument = 1001;
inline constexpr int32_t DisplayErrorCannotComplete = 1004;

struct DisplayRect {
    double X = 0, Y = 0, Width = 0, Height = 0;
};

struct DisplayMode {
    uint32_t ModeID = 0;
    int Width = 0;
    int Height = 0;
    double RefreshRate = 0;  // 0 when the mode has no timing (Xvfb's own modes)
};
using DisplayModePtr = std::shared_ptr<const DisplayMode>;

// One connected display with product information, as a display-connection service lists it.
struct DisplayService {
    uint32_t VendorID = 0;
    uint32_t ProductID = 0;
    std::vector<std::string> ProductNames;  // by language; empty when the display names none
};

class IDisplaySystem {
public:
    virtual ~IDisplaySystem() = default;
    // Non-zero error code on failure; at most maxDisplays identifiers.
    virtual int32_t GetActiveDisplayList(size_t maxDisplays, std::vector<DisplayID>* displays) = 0;
    virtual DisplayID MainDisplayID() = 0;
    virtual DisplayRect Bounds(DisplayID display) = 0;
    virtual size_t PixelsWide(DisplayID display) = 0;
    virtual size_t PixelsHigh(DisplayID display) = 0;
    virtual uint32_t VendorNumber(DisplayID display) = 0;
    virtual uint32_t ModelNumber(DisplayID display) = 0;
    // Null when the display has no current mode.
    virtual DisplayModePtr CopyDisplayMode(DisplayID display) = 0;
    virtual std::vector<DisplayModePtr> CopyAllDisplayModes(DisplayID display) = 0;
    virtual int32_t SetDisplayMode(DisplayID display, const DisplayModePtr& mode) = 0;
    // Non-zero error code on failure.
    virtual int32_t GetDisplayServices(std::vector<DisplayService>* services) = 0;
    // Raised on the system's own thread after displays were added, removed, moved or switched.
    virtual const Halyard::Core::Event<>& DisplayConfigurationChanged() const = 0;

    static std::shared_ptr<IDisplaySystem> Default();
    static void SetDefault(std::shared_ptr<IDisplaySystem> system);
};

// X11 RandR on $DISPLAY. Throws IOException when no X server is reachable.
std::shared_ptr<IDisplaySystem> CreateRandrDisplaySystem();

// A scripted display set for unit tests; records every mode switch.
class FakeDisplaySystem final : public IDisplaySystem {
public:
    struct Display {
        DisplayID ID = 0;
        DisplayRect Bounds;
        uint32_t Vendor = 0, Model = 0;
        std::vector<DisplayModePtr> Modes;
        DisplayModePtr Current;
    };
    struct ModeSwitch {
        DisplayID Display;
        DisplayModePtr Mode;
    };

    std::vector<Display> Displays;
    DisplayID Main = 0;
    std::vector<DisplayService> Services;
    int32_t ListError = 0;
    int32_t ServicesError = 0;
    std::vector<ModeSwitch> Switches;

    int32_t GetActiveDisplayList(size_t maxDisplays, std::vector<DisplayID>* displays) override;
    DisplayID MainDisplayID() override { return Main; }
    DisplayRect Bounds(DisplayID display) override;
    size_t PixelsWide(DisplayID display) override;
    size_t PixelsHigh(DisplayID display) override;
    uint32_t VendorNumber(DisplayID display) override;
    uint32_t ModelNumber(DisplayID display) override;
    DisplayModePtr CopyDisplayMode(DisplayID display) override;
    std::vector<DisplayModePtr> CopyAllDisplayModes(DisplayID display) override;
    int32_t SetDisplayMode(DisplayID display, const DisplayModePtr& mode) override;
    int32_t GetDisplayServices(std::vector<DisplayService>* services) override;
    const Halyard::Core::Event<>& DisplayConfigurationChanged() const override { return Changed; }

    Halyard::Core::Event<> Changed;

private:
    Display* Find(DisplayID id);
};

}  // namespace Halyard::Platform::AV
