#pragma once
// The physical key behind each Mac virtual key code, as a Linux evdev code (X keycode = evdev + 8).
#include <cstdint>

namespace Halyard::Platform::AV::detail {

inline int MacKeyCodeToEvdev(uint16_t code) {
    static const int16_t table[128] = {
        /*0x00*/ 30,  31,  32,  33,  35,  34,  44, 45,  46,  47,  86,  48,  16,  17,  18,  19,
        /*0x10*/ 21,  20,  2,   3,   4,   5,   7,  6,   13,  10,  8,   12,  9,   11,  27,  24,
        /*0x20*/ 22,  26,  23,  25,  28,  38,  36, 40,  37,  39,  43,  51,  53,  49,  50,  52,
        /*0x30*/ 15,  57,  41,  14,  -1,  1,   -1, 125, 42,  58,  56,  29,  54,  100, 97,  -1,
        /*0x40*/ 187, 83,  -1,  55,  -1,  78,  -1, 69,  115, 114, 113, 98,  96,  -1,  74,  188,
        /*0x50*/ 189, 117, 82,  79,  80,  81,  75, 76,  77,  71,  190, 72,  73,  -1,  -1,  -1,
        /*0x60*/ 63,  64,  65,  61,  66,  67,  -1, 87,  -1,  183, -1,  184, 186, 68,  -1,  88,
        /*0x70*/ -1,  185, 110, 102, 104, 111, 62, 107, 60,  109, 59,  105, 106, 108, 103, -1,
    };
    return code < 128 ? table[code] : -1;
}

}  // namespace Halyard::Platform::AV::detail
