/*
 * Finds the key that types a given text on a keyboard layout. Construction runs the physical keys
 * through the layout, unshifted and shifted, and fills _table from text to key code;
 * GetKeyCodeForKey then only reads it. A key is found only when KeyCodeExtensions::ToString and
 * the layout give the same text.
 */
#include <Halyard/Mac/Streamer/KeysToKeyCodeMapper.h>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Mac/Streamer/KeyCodeExtensions.h>
#include <Halyard/Mac/Streamer/KeyCodePhysical.h>

namespace Halyard::Mac::Streamer {

KeysToKeyCodeMapper::KeysToKeyCodeMapper() : KeysToKeyCodeMapper(Platform::AV::IKeyboardLayout::CopyCurrent()) {}

KeysToKeyCodeMapper::KeysToKeyCodeMapper(std::shared_ptr<Platform::AV::IKeyboardLayout> layout) {
    MapToCurrentInput(layout);
}

void KeysToKeyCodeMapper::MapToCurrentInput(const std::shared_ptr<Platform::AV::IKeyboardLayout>& layout) {
    if (!layout) throw Core::InvalidOperationException("No keyboard layout data is available.");
    for (KeyCodePhysical physical : AllKeyCodePhysical()) {
        auto code = static_cast<uint16_t>(physical);
        // On a US layout code 0 gives "a" and "A", so both texts lead to code 0.
        for (uint32_t state : {Platform::AV::KeyModifierStateNone, Platform::AV::KeyModifierStateShift}) {
            std::string text = GetKeyCodeCharacters(*layout, code, state);
            // The first key, and for one key its unshifted text, wins.
            if (!text.empty() && !_table.contains(text)) _table.emplace(std::move(text), std::vector<uint16_t>{code});
        }
    }
}

// Empty when the key has no text or the table lacks it. Keypad 7 and top-row 7 share the text "7"
// and so get the same code.
std::vector<uint16_t> KeysToKeyCodeMapper::GetKeyCodeForKey(Kestrel::Slim::Keys key, bool shift) const {
    auto text = KeyCodeExtensions::ToString(key, shift);
    if (!text) return {};
    auto it = _table.find(*text);
    return it == _table.end() ? std::vector<uint16_t>{} : it->second;
}

// A failed translation counts as no text, so MapToCurrentInput skips that key state.
std::string KeysToKeyCodeMapper::GetKeyCodeCharacters(const Platform::AV::IKeyboardLayout& layout, uint16_t keyCode,
                                                      uint32_t modifierState) {
    std::string text;
    if (layout.Translate(keyCode, modifierState, 4, &text) != Platform::AV::KeyTranslateNoErr) return {};
    return text;
}

}  // namespace Halyard::Mac::Streamer
