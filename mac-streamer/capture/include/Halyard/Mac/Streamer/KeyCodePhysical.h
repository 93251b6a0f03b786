#pragma once
// The physical character keys of the Mac keyboard (Mac virtual key codes) examined when the
// text-to-key table of a layout is built, in ascending order.
#include <array>
#include <cstdint>

namespace Halyard::Mac::Streamer {

enum class KeyCodePhysical : uint16_t {
    ANSI_A = 0x00,
    ANSI_S = 0x01,
    ANSI_D = 0x02,
    ANSI_F = 0x03,
    ANSI_H = 0x04,
    ANSI_G = 0x05,
    ANSI_Z = 0x06,
    ANSI_X = 0x07,
    ANSI_C = 0x08,
    ANSI_V = 0x09,
    ISO_Section = 0x0A,
    ANSI_B = 0x0B,
    ANSI_Q = 0x0C,
    ANSI_W = 0x0D,
    ANSI_E = 0x0E,
    ANSI_R = 0x0F,
    ANSI_Y = 0x10,
    ANSI_T = 0x11,
    ANSI_1 = 0x12,
    ANSI_2 = 0x13,
    ANSI_3 = 0x14,
    ANSI_4 = 0x15,
    ANSI_6 = 0x16,
    ANSI_5 = 0x17,
    ANSI_Equal = 0x18,
    ANSI_9 = 0x19,
    ANSI_7 = 0x1A,
    ANSI_Minus = 0x1B,
    ANSI_8 = 0x1C,
    ANSI_0 = 0x1D,
    ANSI_RightBracket = 0x1E,
    ANSI_O = 0x1F,
    ANSI_U = 0x20,
    ANSI_LeftBracket = 0x21,
    ANSI_I = 0x22,
    ANSI_P = 0x23,
    ANSI_L = 0x25,
    ANSI_J = 0x26,
    ANSI_Quote = 0x27,
    ANSI_K = 0x28,
    ANSI_Semicolon = 0x29,
    ANSI_Backslash = 0x2A,
    ANSI_Comma = 0x2B,
    ANSI_Slash = 0x2C,
    ANSI_N = 0x2D,
    ANSI_M = 0x2E,
    ANSI_Period = 0x2F,
    ANSI_Grave = 0x32,
    ANSI_KeypadDecimal = 0x41,
    ANSI_KeypadMultiply = 0x43,
    ANSI_KeypadPlus = 0x45,
    ANSI_KeypadDivide = 0x4B,
    ANSI_KeypadMinus = 0x4E,
    ANSI_KeypadEquals = 0x51,
    ANSI_Keypad0 = 0x52,
    ANSI_Keypad1 = 0x53,
    ANSI_Keypad2 = 0x54,
    ANSI_Keypad3 = 0x55,
    ANSI_Keypad4 = 0x56,
    ANSI_Keypad5 = 0x57,
    ANSI_Keypad6 = 0x58,
    ANSI_Keypad7 = 0x59,
    ANSI_Keypad8 = 0x5B,
    ANSI_Keypad9 = 0x5C,
};

// Every value above in ascending order.
const std::array<KeyCodePhysical, 64>& AllKeyCodePhysical();

}  // namespace Halyard::Mac::Streamer
