#pragma once
#include <cstdint>

namespace Halyard::Streamer::Common::Helpers {

// Coordinates in the desktop's global space (that of the MonitorInfo positions); called from the
// input thread.
class IMouseInjector {
public:
    virtual ~IMouseInjector() = default;
    virtual void LeftButtonUp(float x, float y) = 0;
    virtual void MiddleButtonUp(float x, float y) = 0;
    virtual void RightButtonUp(float x, float y) = 0;
    // A move with a button held is a drag.
    virtual void MouseMoved(float x, float y, bool leftButtonHeld, bool rightButtonHeld) = 0;
    virtual void LeftButtonDown(float x, float y) = 0;
    virtual void MiddleButtonDown(float x, float y) = 0;
    virtual void RightButtonDown(float x, float y) = 0;
    // Wheel steps of the horizontal and the vertical wheel.
    virtual void MouseWheelMoved(int8_t first, int8_t second) = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
