#pragma once
// Mouse input from the headset as synthesized mouse events at the system's input level. Keeps no
// state: the caller says with every move which buttons are held.
#include <memory>

#include <Halyard/Platform/AV/EventPoster.h>
#include <Halyard/Streamer/Common/Helpers/IMouseInjector.h>

namespace Halyard::Mac::Streamer {

class MouseInjectionManager final : public Halyard::Streamer::Common::Helpers::IMouseInjector {
public:
    MouseInjectionManager();
    explicit MouseInjectionManager(std::shared_ptr<Platform::AV::IEventPoster> poster);

    void LeftButtonUp(float x, float y) override;
    void MiddleButtonUp(float x, float y) override;
    void RightButtonUp(float x, float y) override;
    void MouseMoved(float x, float y, bool leftButtonHeld, bool rightButtonHeld) override;
    void LeftButtonDown(float x, float y) override;
    void MiddleButtonDown(float x, float y) override;
    void RightButtonDown(float x, float y) override;
    // Only the vertical wheel (second) scrolls, one pixel per step.
    void MouseWheelMoved(int8_t first, int8_t second) override;

private:
    void PostMouseAction(Platform::AV::MouseEventType type, float x, float y, Platform::AV::MouseButton button);
    std::shared_ptr<Platform::AV::IEventPoster> _poster;
};

}  // namespace Halyard::Mac::Streamer
