/*
 * Turns successive mouse records into moves, button changes and wheel steps for an injector.
 * Positions pass through a CursorSmoother first, so clicks land on the steadied point, and button
 * events come from comparing a record with the previous active one.
 */
#include <Halyard/Streamer/Common/Managers/MouseInputManager.h>

#include <cmath>

namespace Halyard::Streamer::Common::Managers {

using Kestrel::Slim::RawMouseState;

namespace {
constexpr float CoordinateLimit = 16777216.0f;  // 2^24
}

// 20 remembered positions, a dead zone of 30, a pause of 500 ms and a reset distance of 100.
MouseInputManager::MouseInputManager(std::shared_ptr<Helpers::IMouseInjector> injector, CursorSmoother::Clock clock)
    : _injector(std::move(injector)), _smoother(20, 30.0f, 500, 100.0f, std::move(clock)) {}

// Keeps the smoother's sums finite: NaN becomes 0 and infinities end at the limit, up to which a
// float still holds every whole number.
float MouseInputManager::ClampCoordinate(float value) {
    if (std::isnan(value)) return 0.0f;
    if (value > CoordinateLimit) return CoordinateLimit;
    if (value < -CoordinateLimit) return -CoordinateLimit;
    return value;
}

void MouseInputManager::HandleState(RawMouseState& state) {
    if (state.IsActive) _smoother.AddPosition(ClampCoordinate(state.X), ClampCoordinate(state.Y));
    auto [x, y] = _smoother.GetSmoothedPosition();

    // Handled before the return for inactive records, so a button let go as the pointer goes
    // inactive is still released.
    if (_previous.IsActive) {
        if (_previous.LeftButton && !state.LeftButton) _injector->LeftButtonUp(x, y);
        if (_previous.MiddleButton && !state.MiddleButton) _injector->MiddleButtonUp(x, y);
        if (_previous.RightButton && !state.RightButton) _injector->RightButtonUp(x, y);
    }
    if (!state.IsActive) return;

    // The move goes first so that a press below happens where the pointer already is.
    _injector->MouseMoved(x, y, state.LeftButton != 0, state.RightButton != 0);
    if (!_previous.LeftButton && state.LeftButton) _injector->LeftButtonDown(x, y);
    if (!_previous.MiddleButton && state.MiddleButton) _injector->MiddleButtonDown(x, y);
    if (!_previous.RightButton && state.RightButton) _injector->RightButtonDown(x, y);
    if (state.HorizontalWheel != 0 || state.VerticalWheel != 0)
        _injector->MouseWheelMoved(state.HorizontalWheel, state.VerticalWheel);

    state.Reset();
    _previous = state;
}

void MouseInputManager::ReleaseAll() {
    auto [x, y] = _smoother.GetSmoothedPosition();
    if (_previous.IsActive) {
        if (_previous.LeftButton) _injector->LeftButtonUp(x, y);
        if (_previous.MiddleButton) _injector->MiddleButtonUp(x, y);
        if (_previous.RightButton) _injector->RightButtonUp(x, y);
    }
    _previous = RawMouseState{};
}

}  // namespace Halyard::Streamer::Common::Managers
