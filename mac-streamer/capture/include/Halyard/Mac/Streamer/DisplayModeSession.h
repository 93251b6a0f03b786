#pragma once
// Switches every display to the mode nearest a target size and refresh rate, remembering the modes
// it replaced, and puts them back. Begin and End may come from different threads at once; one lock
// covers the whole of each, so the remembered modes are never read half-made or restored twice.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <Halyard/Platform/AV/DisplaySystem.h>

namespace Halyard::Mac::Streamer {

class DisplayModeSession {
public:
    explicit DisplayModeSession(std::shared_ptr<Platform::AV::IDisplaySystem> displays);

    // The nearest pixel area wins; the nearest refresh rate decides between equal areas; the
    // first mode wins exact ties. Null when the display lists no modes.
    static Platform::AV::DisplayModePtr GetBestDisplayMode(Platform::AV::IDisplaySystem& displays,
                                                           Platform::AV::DisplayID display, int width, int height,
                                                           double refreshRate);

    // A second Begin without End keeps the modes saved by the first.
    void Begin(int width, int height, double refreshRate);
    void End();
    bool HasSavedModes() const;

private:
    std::shared_ptr<Platform::AV::IDisplaySystem> _displays;
    mutable std::mutex _mutex;
    std::optional<std::vector<std::pair<Platform::AV::DisplayID, Platform::AV::DisplayModePtr>>> _saved;
};

}  // namespace Halyard::Mac::Streamer
