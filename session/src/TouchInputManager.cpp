/*
 * Turns the state of two pointers into mouse input, one pointer at a time. HandleState picks the
 * pointer that leads, HandlePointerState compares it with its last stored state and injects the
 * presses, releases and moves that differ, and wheel movement is passed on separately. The stored
 * states also tell ReleaseAll what is still held when the input ends. There is no locking, so
 * calls must not overlap.
 */
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Managers/MouseInputManager.h>
#include <Halyard/Streamer/Common/Managers/TouchInputManager.h>

#include <cmath>

namespace Halyard::Streamer::Common::Managers {

using Kestrel::Slim::RawMouseState;
using Kestrel::Slim::RawPointerState;

namespace {
bool HasButton(const RawPointerState& p) { return p.LeftButton || p.MiddleButton || p.RightButton; }
// NaN becomes 0 and larger values are cut to plus or minus 1e9 before the cast, so a product of
// 1e300 reaches ClampCoordinate as 1e9, not as infinity.
float Narrow(double v) {
    // InputScale is public: keep its products finite before narrowing.
    if (std::isnan(v)) return 0.0f;
    return MouseInputManager::ClampCoordinate(static_cast<float>(std::fmax(-1e9, std::fmin(1e9, v))));
}
}  // namespace

TouchInputManager::TouchInputManager(std::shared_ptr<Helpers::IMouseInjector> injector)
    : _injector(std::move(injector)) {}

float TouchInputManager::ScaleX(double v) const { return Narrow(InputScale.first * v); }
float TouchInputManager::ScaleY(double v) const { return Narrow(InputScale.second * v); }

void TouchInputManager::HandleState(RawPointerState& pointer1, RawPointerState& pointer2, RawMouseState& mouse) {
    if (auto video = AppServices::VideoHelper) video->CursorVisibility(!pointer1.IsActive && !pointer2.IsActive);

    bool button1 = HasButton(pointer1);
    bool button2 = HasButton(pointer2);
    // The pointer that alone holds a button takes the lead: 0 is the first, 1 the second, -1
    // neither. If both or neither press, the lead stays until its pointer turns inactive. With no
    // lead, the first pointer goes before the second.
    if (button1 && !button2) _activePointer = 0;
    else if (button2 && !button1) _activePointer = 1;
    else if ((_activePointer == 0 && !pointer1.IsActive) || (_activePointer == 1 && !pointer2.IsActive))
        _activePointer = -1;

    if (pointer1.IsActive && _activePointer != 1) HandlePointerState(pointer1, _previous[0]);
    else if (pointer2.IsActive && _activePointer != 0) HandlePointerState(pointer2, _previous[1]);

    HandleScrollState(mouse);
}

void TouchInputManager::HandlePointerState(const RawPointerState& current, RawPointerState& previous) {
    float x = ScaleX(current.X);
    float y = ScaleY(current.Y);

    if (previous.IsActive) {
        if (previous.LeftButton && !current.LeftButton) _injector->LeftButtonUp(x, y);
        if (previous.MiddleButton && !current.MiddleButton) _injector->MiddleButtonUp(x, y);
        if (previous.RightButton && !current.RightButton) _injector->RightButtonUp(x, y);
    }
    if (!current.IsActive) return;

    bool wentDown = false;
    if (!previous.LeftButton && current.LeftButton) {
        _injector->LeftButtonDown(x, y);
        wentDown = true;
    }
    if (!previous.MiddleButton && current.MiddleButton) {
        _injector->MiddleButtonDown(x, y);
        wentDown = true;
    }
    if (!previous.RightButton && current.RightButton) {
        _injector->RightButtonDown(x, y);
        wentDown = true;
    }

    // A press freezes the cursor at the last position, so a shaking hand does not turn a click
    // into a drag. From an anchor at x 100, 132 is still frozen and 133 frees it; so does
    // releasing all buttons.
    if (!HasButton(current)) {
        _frozen = false;
    } else if (wentDown) {
        _anchorX = ScaleX(previous.X);
        _anchorY = ScaleY(previous.Y);
        _frozen = true;
    }
    if (_frozen &&
        (std::fabs(static_cast<double>(x) - _anchorX) > 32 || std::fabs(static_cast<double>(y) - _anchorY) > 32))
        _frozen = false;
    if (!_frozen) _injector->MouseMoved(x, y, current.LeftButton != 0, current.RightButton != 0);

    // Stored last, as the comparisons above need the old state.
    previous = current;
}

void TouchInputManager::HandleScrollState(const RawMouseState& mouse) {
    if (mouse.HorizontalWheel != 0 || mouse.VerticalWheel != 0)
        _injector->MouseWheelMoved(mouse.HorizontalWheel, mouse.VerticalWheel);
}

void TouchInputManager::ReleaseAll() {
    for (auto& previous : _previous) {
        if (previous.IsActive) {
            float x = ScaleX(previous.X);
            float y = ScaleY(previous.Y);
            if (previous.LeftButton) _injector->LeftButtonUp(x, y);
            if (previous.MiddleButton) _injector->MiddleButtonUp(x, y);
            if (previous.RightButton) _injector->RightButtonUp(x, y);
        }
        // Clearing the state makes a second call release nothing.
        previous = RawPointerState{};
    }
    _activePointer = -1;
    _frozen = false;
}

}  // namespace Halyard::Streamer::Common::Managers
