#include <Halyard/Streamer/Common/Managers/KeyboardInputManager.h>

#include <algorithm>

namespace Halyard::Streamer::Common::Managers {

using Kestrel::Slim::Keys;
using Kestrel::Slim::RawKeyboardState;

namespace {
bool Contains(const std::vector<Keys>& list, Keys key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}
}  // namespace

KeyboardInputManager::KeyboardInputManager(std::shared_ptr<Helpers::IKeyboardInjector> injector)
    : _injector(std::move(injector)) {
    for (auto* list : {&_downKeys, &_previousDownKeys, &_tapKeys, &_pressKeys, &_releaseKeys}) list->reserve(8);
}

void KeyboardInputManager::HandleState(RawKeyboardState& state) {
    _tapKeys.clear();
    _pressKeys.clear();
    _releaseKeys.clear();
    state.GetDownKeys(_downKeys);

    for (auto key : _downKeys)
        if (!Contains(_previousDownKeys, key)) _pressKeys.push_back(key);
    for (auto key : _previousDownKeys)
        if (!Contains(_downKeys, key)) _releaseKeys.push_back(key);
    // A key is tapped when it was wholly up before, or when it was already down and has been
    // pressed again since the last record.
    for (auto key : _downKeys) {
        auto previous = _previous.GetState(key);
        if (previous == 0 || (previous == RawKeyboardState::DownFlag && state.IsKeyPressed(key)))
            _tapKeys.push_back(key);
    }
    _previousDownKeys = _downKeys;

    if (_injector) {
        _injector->PressKeys(_pressKeys);
        _injector->ReleaseKeys(_releaseKeys);
        _injector->TapKeys(_tapKeys);
    }
    // The press marks are cleared before the copy, because the test above needs a held key to
    // equal DownFlag exactly.
    state.ResetPressed();
    _previous = state;
}

void KeyboardInputManager::ReleaseAll() {
    if (!_previousDownKeys.empty() && _injector) {
        _releaseKeys = _previousDownKeys;
        _injector->ReleaseKeys(_releaseKeys);
    }
    _previousDownKeys.clear();
    _releaseKeys.clear();
    _previous = RawKeyboardState{};
}

}  // namespace Halyard::Streamer::Common::Managers
