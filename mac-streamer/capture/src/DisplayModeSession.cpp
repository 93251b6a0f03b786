/*
 * Switches the active displays to the mode nearest a wanted size and refresh rate, and later puts
 * the replaced modes back. Begin picks a mode for each display through GetBestDisplayMode and
 * keeps the old ones in _saved; End applies those again and clears _saved. One mutex guards _saved
 * across Begin, End and HasSavedModes.
 */
#include <Halyard/Mac/Streamer/DisplayModeSession.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include <string>

#include <Halyard/Core/Exceptions.h>

namespace Halyard::Mac::Streamer {

using namespace Platform::AV;

DisplayModeSession::DisplayModeSession(std::shared_ptr<IDisplaySystem> displays) : _displays(std::move(displays)) {}

// Size is compared by pixel area alone, and the refresh rate breaks ties. For 1920x1080 the target
// is 2073600, so a 1920x1200 mode is 230400 away and loses to a 1920x1080 one whatever its rate.
// Returns null when no mode qualifies.
DisplayModePtr DisplayModeSession::GetBestDisplayMode(IDisplaySystem& displays, DisplayID display, int width,
                                                      int height, double refreshRate) {
    DisplayModePtr best;
    // 64-bit areas: the differences of large modes do not wrap.
    int64_t bestArea = std::numeric_limits<int32_t>::max();
    double bestRate = std::numeric_limits<double>::max();
    int64_t target = static_cast<int64_t>(width) * height;
    for (const auto& mode : displays.CopyAllDisplayModes(display)) {
        if (!mode) continue;
        int64_t areaDiff = std::llabs(target - static_cast<int64_t>(mode->Width) * mode->Height);
        if (areaDiff > bestArea) continue;
        // A closer area restarts the rate contest; otherwise a farther mode with a perfect rate
        // would keep this one out.
        if (areaDiff < bestArea) bestRate = std::numeric_limits<double>::max();
        double rateDiff = std::fabs(refreshRate - mode->RefreshRate);
        if (rateDiff < bestRate) {
            best = mode;
            bestRate = rateDiff;
            bestArea = areaDiff;
        }
    }
    return best;
}

void DisplayModeSession::Begin(int width, int height, double refreshRate) {
    std::lock_guard lock(_mutex);
    std::vector<DisplayID> ids;
    if (int32_t error = _displays->GetActiveDisplayList(64, &ids))
        throw Core::InvalidOperationException("Could not read the display list, error " + std::to_string(error));
    std::vector<std::pair<DisplayID, DisplayModePtr>> replaced;
    for (DisplayID id : ids) {
        auto current = _displays->CopyDisplayMode(id);
        if (!current) continue;
        auto best = GetBestDisplayMode(*_displays, id, width, height, refreshRate);
        if (!best || best->ModeID == current->ModeID) continue;
        replaced.emplace_back(id, current);
        _displays->SetDisplayMode(id, best);
    }
    // Set even when nothing was replaced, so HasSavedModes turns true. A repeated Begin before End
    // keeps the first list.
    if (!_saved) _saved = std::move(replaced);
}

void DisplayModeSession::End() {
    std::lock_guard lock(_mutex);
    if (!_saved) return;
    for (auto& [id, mode] : *_saved) _displays->SetDisplayMode(id, mode);
    _saved.reset();
}

bool DisplayModeSession::HasSavedModes() const {
    std::lock_guard lock(_mutex);
    return _saved.has_value();
}

}  // namespace Halyard::Mac::Streamer
