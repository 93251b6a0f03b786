#include <Halyard/Mac/Streamer/MouseInjectionManager.h>

namespace Halyard::Mac::Streamer {

using Platform::AV::MouseButton;
using Platform::AV::MouseEventType;

MouseInjectionManager::MouseInjectionManager() : MouseInjectionManager(Platform::AV::IEventPoster::Default()) {}

MouseInjectionManager::MouseInjectionManager(std::shared_ptr<Platform::AV::IEventPoster> poster)
    : _poster(std::move(poster)) {}

// Without a poster the event is dropped silently.
void MouseInjectionManager::PostMouseAction(MouseEventType type, float x, float y, MouseButton button) {
    if (_poster) _poster->PostMouseEvent(type, x, y, button);
}

void MouseInjectionManager::LeftButtonUp(float x, float y) {
    PostMouseAction(MouseEventType::LeftMouseUp, x, y, MouseButton::Left);
}
void MouseInjectionManager::MiddleButtonUp(float x, float y) {
    PostMouseAction(MouseEventType::OtherMouseUp, x, y, MouseButton::Center);
}
void MouseInjectionManager::RightButtonUp(float x, float y) {
    PostMouseAction(MouseEventType::RightMouseUp, x, y, MouseButton::Right);
}
void MouseInjectionManager::LeftButtonDown(float x, float y) {
    PostMouseAction(MouseEventType::LeftMouseDown, x, y, MouseButton::Left);
}
void MouseInjectionManager::MiddleButtonDown(float x, float y) {
    PostMouseAction(MouseEventType::OtherMouseDown, x, y, MouseButton::Center);
}
void MouseInjectionManager::RightButtonDown(float x, float y) {
    PostMouseAction(MouseEventType::RightMouseDown, x, y, MouseButton::Right);
}

// macOS tells drags from plain moves, so a move with a button held needs a dragged type.
void MouseInjectionManager::MouseMoved(float x, float y, bool leftButtonHeld, bool rightButtonHeld) {
    // The left button wins when both are held.
    MouseEventType type = leftButtonHeld    ? MouseEventType::LeftMouseDragged
                          : rightButtonHeld ? MouseEventType::RightMouseDragged
                                            : MouseEventType::MouseMoved;
    PostMouseAction(type, x, y, MouseButton::Left);
}

// The first value is ignored. The second keeps its sign when widened: -120 stays -120 pixels.
void MouseInjectionManager::MouseWheelMoved(int8_t, int8_t second) {
    if (_poster) _poster->PostScrollWheelEvent(Platform::AV::ScrollEventUnitPixel, 1, static_cast<int32_t>(second));
}

}  // namespace Halyard::Mac::Streamer
