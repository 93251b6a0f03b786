#pragma once
// Keyboard input from the headset as synthesized key events. Modifier keys only change the flags
// carried by later key events; other keys are tapped (down, then up) on the main queue while the
// calling input thread waits, so taps are never reordered.
#include <cstdint>
#include <memory>
#include <vector>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Mac/Streamer/KeysToKeyCodeMapper.h>
#include <Halyard/Platform/AV/EventPoster.h>
#include <Halyard/Streamer/Common/Helpers/IKeyboardInjector.h>

namespace Halyard::Mac::Streamer {

class KeyboardInjectionManager final : public Halyard::Streamer::Common::Helpers::IKeyboardInjector,
                                       public Core::IDisposable {
public:
    KeyboardInjectionManager();
    KeyboardInjectionManager(std::unique_ptr<KeysToKeyCodeMapper> mapper,
                             std::shared_ptr<Platform::AV::IEventPoster> poster);
    ~KeyboardInjectionManager() override;

    void PressKeys(const std::vector<Kestrel::Slim::Keys>& keys) override;
    void ReleaseKeys(const std::vector<Kestrel::Slim::Keys>& keys) override;
    void TapKeys(const std::vector<Kestrel::Slim::Keys>& keys) override;
    void Dispose() override;

    uint64_t Flags() const { return _flags; }

private:
    std::unique_ptr<KeysToKeyCodeMapper> _mapper;
    std::shared_ptr<Platform::AV::IEventPoster> _poster;
    std::vector<Kestrel::Slim::Keys> _layoutDependentKeys;
    std::vector<uint16_t> _keyCodes;
    uint64_t _flags = 0;  // input thread only
};

}  // namespace Halyard::Mac::Streamer
