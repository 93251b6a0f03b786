/*
 * Remembers which modifiers are held and posts key taps that carry them. PressKeys and ReleaseKeys
 * only change _flags; TapKeys resolves the other keys to key codes and posts a down and an up
 * event for each on the main queue. Modifiers must therefore be pressed before the tap they should
 * affect. After Dispose the poster is gone and TapKeys does nothing.
 */
#include <Halyard/Mac/Streamer/KeyboardInjectionManager.h>

#include <Halyard/Mac/Streamer/KeyCodeExtensions.h>
#include <Halyard/Platform/AV/DispatchQueue.h>

namespace Halyard::Mac::Streamer {

using Kestrel::Slim::Keys;

KeyboardInjectionManager::KeyboardInjectionManager()
    : KeyboardInjectionManager(std::make_unique<KeysToKeyCodeMapper>(), Platform::AV::IEventPoster::Default()) {}

KeyboardInjectionManager::KeyboardInjectionManager(std::unique_ptr<KeysToKeyCodeMapper> mapper,
                                                   std::shared_ptr<Platform::AV::IEventPoster> poster)
    : _mapper(std::move(mapper)), _poster(std::move(poster)) {
    _layoutDependentKeys.reserve(8);
}

KeyboardInjectionManager::~KeyboardInjectionManager() { Dispose(); }

void KeyboardInjectionManager::PressKeys(const std::vector<Keys>& keys) {
    for (Keys key : keys) _flags |= KeyCodeExtensions::ToKeyboardFlags(key);
}

void KeyboardInjectionManager::ReleaseKeys(const std::vector<Keys>& keys) {
    for (Keys key : keys) _flags &= ~KeyCodeExtensions::ToKeyboardFlags(key);
}

void KeyboardInjectionManager::TapKeys(const std::vector<Keys>& keys) {
    auto poster = _poster;
    if (!poster || !_mapper) return;
    // Both lists are members so their storage is reused; without clearing, the previous tap would
    // be sent again.
    _layoutDependentKeys.clear();
    _keyCodes.clear();
    for (Keys key : keys) {
        if (KeyCodeExtensions::ToKeyboardFlags(key) != 0) continue;  // modifiers are never tapped
        if (uint16_t code = KeyCodeExtensions::ToIndependentKey(key)) {
            _keyCodes.push_back(code);
        } else {
            _layoutDependentKeys.push_back(key);
        }
    }
    // Shift decides which text is looked up: the 2 key asks for '@' with it and for '2' without.
    bool shift = (_flags & Platform::AV::EventFlagMaskShift) != 0;
    for (Keys key : _layoutDependentKeys)
        for (uint16_t code : _mapper->GetKeyCodeForKey(key, shift)) _keyCodes.push_back(code);
    if (_keyCodes.empty()) return;
    // One copy, so the down and up events of a tap carry the same modifiers.
    uint64_t flags = _flags;
    Platform::AV::MainQueue::Sync([&] {
        for (uint16_t code : _keyCodes) {
            poster->PostKeyboardEvent(code, true, flags);
            poster->PostKeyboardEvent(code, false, flags);
        }
    });
}

void KeyboardInjectionManager::Dispose() { _poster.reset(); }

}  // namespace Halyard::Mac::Streamer
