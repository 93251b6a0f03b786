#pragma once
#include <memory>
#include <vector>

#include <Halyard/Kestrel/Slim/Keys.h>
#include <Halyard/Kestrel/Slim/RawKeyboardState.h>
#include <Halyard/Streamer/Common/Helpers/IKeyboardInjector.h>

namespace Halyard::Streamer::Common::Managers {

// Turns consecutive keyboard states of the headset into press, release and tap calls.
class KeyboardInputManager {
public:
    explicit KeyboardInputManager(std::shared_ptr<Helpers::IKeyboardInjector> injector);

    // Clears the state's pressed flags.
    void HandleState(Kestrel::Slim::RawKeyboardState& state);
    // Releases every key still held (end of a session) and forgets the previous state.
    void ReleaseAll();

private:
    std::shared_ptr<Helpers::IKeyboardInjector> _injector;
    std::vector<Kestrel::Slim::Keys> _downKeys;
    std::vector<Kestrel::Slim::Keys> _previousDownKeys;
    std::vector<Kestrel::Slim::Keys> _tapKeys;
    std::vector<Kestrel::Slim::Keys> _pressKeys;
    std::vector<Kestrel::Slim::Keys> _releaseKeys;
    Kestrel::Slim::RawKeyboardState _previous{};
};

}  // namespace Halyard::Streamer::Common::Managers
