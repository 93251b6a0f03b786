#pragma once
#include <array>
#include <memory>
#include <utility>

#include <Halyard/Kestrel/Slim/RawMouseState.h>
#include <Halyard/Kestrel/Slim/RawPointerState.h>
#include <Halyard/Streamer/Common/Helpers/IMouseInjector.h>

namespace Halyard::Streamer::Common::Managers {

// Turns the headset's two touch pointers into mouse calls; a tap does not drag.
class TouchInputManager {
public:
    explicit TouchInputManager(std::shared_ptr<Helpers::IMouseInjector> injector);

    void HandleState(Kestrel::Slim::RawPointerState& pointer1, Kestrel::Slim::RawPointerState& pointer2,
                     Kestrel::Slim::RawMouseState& mouse);
    // Releases the buttons of a pointer still held (end of a session).
    void ReleaseAll();

    // (x scale, y scale); nothing in this system changes it.
    std::pair<double, double> InputScale{1.0, 1.0};

    int ActivePointer() const { return _activePointer; }

private:
    void HandlePointerState(const Kestrel::Slim::RawPointerState& current, Kestrel::Slim::RawPointerState& previous);
    void HandleScrollState(const Kestrel::Slim::RawMouseState& mouse);
    float ScaleX(double v) const;
    float ScaleY(double v) const;

    std::shared_ptr<Helpers::IMouseInjector> _injector;
    std::array<Kestrel::Slim::RawPointerState, 2> _previous{};
    int _activePointer = -1;
    bool _frozen = false;
    double _anchorX = 0;
    double _anchorY = 0;
};

}  // namespace Halyard::Streamer::Common::Managers
