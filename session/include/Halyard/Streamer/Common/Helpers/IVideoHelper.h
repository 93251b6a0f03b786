#pragma once
#include <vector>

#include <Halyard/Streamer/Common/Helpers/SharedTypes.h>

namespace Halyard::Streamer::Common::Helpers {

class IVideoHelper {
public:
    virtual ~IVideoHelper() = default;
    // Displays added, removed, moved or switched to another mode.
    virtual Observable<Unit> VideoConfigChanged() = 0;
    // The new value whenever CursorVisibility changes.
    virtual Observable<bool> CursorVisibilityChanged() = 0;
    // Whether the captured picture shows the cursor; default true. Set on every input record, so
    // setting the current value must be cheap.
    virtual bool CursorVisibility() const = 0;
    virtual void CursorVisibility(bool visible) = 0;
    // VideoCodec::Automatic first, then each codec the hardware encoder offers.
    virtual std::vector<VideoCodec> GetSupportedHardwareVideoCodecs() = 0;
    // The active displays; each call a new list of new records; the first is the primary display.
    virtual std::vector<MonitorInfoPtr> GetAvailableMonitors() = 0;
    // Restores the modes BeginSession changed; harmless when nothing was changed.
    virtual void EndSession() = 0;
    // Switches to the mode best matching the headset; may be called again during a session.
    virtual void BeginSession() = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
