/*
 * Translates headset key values in three independent, stateless ways: to a modifier flag, to a
 * fixed Mac key code, or to US English text. Keys outside a table give 0 or no text, which lets a
 * caller try one table after another.
 */
#include <Halyard/Mac/Streamer/KeyCodeExtensions.h>

#include <Halyard/Platform/AV/EventPoster.h>

namespace Halyard::Mac::Streamer {

using Kestrel::Slim::Keys;

// Left, right and generic variants share one flag, so the result can't tell which side is held.
// The Windows keys become Command and the Alt keys Alternate.
uint64_t KeyCodeExtensions::ToKeyboardFlags(Keys key) {
    switch (key) {
        case Keys::Shift:
        case Keys::LeftShift:
        case Keys::RightShift:
        case Keys::CapsLock:  // held like a Shift key while down
            return Platform::AV::EventFlagMaskShift;
        case Keys::Control:
        case Keys::LeftControl:
        case Keys::RightControl: return Platform::AV::EventFlagMaskControl;
        case Keys::Alt:
        case Keys::LeftAlt:
        case Keys::RightAlt: return Platform::AV::EventFlagMaskAlternate;
        case Keys::LeftWindows:
        case Keys::RightWindows: return Platform::AV::EventFlagMaskCommand;
        default: return 0;
    }
}

// Code 0 is also ANSI_A in KeyCodePhysical, so 0 can mean "none" only while that key stays out of
// this table. The function keys' codes follow no sequence (F4 is 118, F5 is 96), so each one is
// listed rather than computed.
uint16_t KeyCodeExtensions::ToIndependentKey(Keys key) {
    switch (key) {
        case Keys::Back: return 51;
        case Keys::Tab: return 48;
        case Keys::Return: return 36;
        case Keys::Escape: return 53;
        case Keys::Space: return 49;
        case Keys::PageUp: return 116;
        case Keys::PageDown: return 121;
        case Keys::End: return 119;
        case Keys::Home: return 115;
        case Keys::Left: return 123;
        case Keys::Up: return 126;
        case Keys::Right: return 124;
        case Keys::Down: return 125;
        case Keys::Delete: return 117;
        case Keys::Help: return 114;
        case Keys::F1: return 122;
        case Keys::F2: return 120;
        case Keys::F3: return 99;
        case Keys::F4: return 118;
        case Keys::F5: return 96;
        case Keys::F6: return 97;
        case Keys::F7: return 98;
        case Keys::F8: return 100;
        case Keys::F9: return 101;
        case Keys::F10: return 109;
        case Keys::F11: return 103;
        case Keys::F12: return 111;
        case Keys::F13: return 105;
        case Keys::F14: return 107;
        case Keys::F15: return 113;
        case Keys::F16: return 106;
        case Keys::F17: return 64;
        case Keys::F18: return 79;
        case Keys::F19: return 80;
        case Keys::F20: return 90;
        case Keys::VolumeMute: return 74;
        case Keys::VolumeDown: return 73;
        case Keys::VolumeUp: return 72;
        default: return 0;
    }
}

// Digits, letters and the number pad are computed from their value ranges; the switch handles the
// rest. Tab and Space give no text here and are found through ToIndependentKey instead.
std::optional<std::string> KeyCodeExtensions::ToString(Keys key, bool shift) {
    auto v = static_cast<int>(key);
    if (v >= 48 && v <= 57) {
        // Indexed by digit, starting with the symbol above 0: value 50 with shift gives index 2,
        // "@".
        static const char shifted[] = ")!@#$%^&*(";
        return std::string(1, shift ? shifted[v - 48] : static_cast<char>('0' + (v - 48)));
    }
    // Value 67 is offset 2, so "c", or "C" with shift.
    if (v >= 65 && v <= 90) return std::string(1, static_cast<char>((shift ? 'A' : 'a') + (v - 65)));
    // Number pad digits ignore shift: 101 gives "5" either way.
    if (v >= 96 && v <= 105) return std::string(1, static_cast<char>('0' + (v - 96)));
    auto pick = [shift](const char* plain, const char* shifted) { return std::string(shift ? shifted : plain); };
    switch (key) {
        case Keys::Oem1: return pick(";", ":");
        case Keys::OemPlus: return pick("=", "+");
        case Keys::OemComma: return pick(",", "<");
        case Keys::OemMinus: return pick("-", "_");
        case Keys::OemPeriod: return pick(".", ">");
        case Keys::Oem2: return pick("/", "?");
        case Keys::Oem3: return pick("`", "~");
        case Keys::Oem4: return pick("[", "{");
        case Keys::Oem6: return pick("]", "}");
        case Keys::Oem7: return pick("'", "\"");
        case Keys::Oem102: return pick("\\", "|");  // the extra key beside left Shift on ISO keyboards
        // From here on shift has no effect, as each key has a single text.
        case Keys::Multiply: return std::string("*");
        case Keys::Subtract: return std::string("-");
        case Keys::Decimal: return std::string(".");
        case Keys::Divide: return std::string("/");
        // Return is in both tables: this text and key code 36 in ToIndependentKey.
        case Keys::Return: return std::string("\r");
        default: return std::nullopt;
    }
}

}  // namespace Halyard::Mac::Streamer
