#pragma once
#include <memory>

#include <Halyard/Kestrel/Slim/RawMouseState.h>
#include <Halyard/Streamer/Common/Helpers/IMouseInjector.h>
#include <Halyard/Streamer/Common/Managers/CursorSmoother.h>

namespace Halyard::Streamer::Common::Managers {

// Turns consecutive mouse states of the headset into move, button and wheel calls.
class MouseInputManager {
public:
    explicit MouseInputManager(std::shared_ptr<Helpers::IMouseInjector> injector, CursorSmoother::Clock clock = {});

    // May clear the state's active flag; clears its wheel steps.
    void HandleState(Kestrel::Slim::RawMouseState& state);
    // Releases the buttons still held in the last active state (end of a session).
    void ReleaseAll();

    // Headset coordinates are hostile: NaN becomes 0 and values are kept within the range a
    // float holds exactly as an integer, so an injector can convert them safely.
    static float ClampCoordinate(float value);

private:
    std::shared_ptr<Helpers::IMouseInjector> _injector;
    CursorSmoother _smoother;
    Kestrel::Slim::RawMouseState _previous{};
};

}  // namespace Halyard::Streamer::Common::Managers
