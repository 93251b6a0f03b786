#pragma once
#include <vector>

#include <Halyard/Streamer/Common/Helpers/SharedTypes.h>

namespace Halyard::Streamer::Common::Helpers {

// The caller reuses the lists after each call returns.
class IKeyboardInjector {
public:
    virtual ~IKeyboardInjector() = default;
    // Keys that went down since the previous input record.
    virtual void PressKeys(const std::vector<Keys>& keys) = 0;
    // Keys that went up since the previous input record.
    virtual void ReleaseKeys(const std::vector<Keys>& keys) = 0;
    // Keys typed once each (down and up) with the modifiers currently held.
    virtual void TapKeys(const std::vector<Keys>& keys) = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
