#pragma once
#include <cstdint>

namespace Halyard::Streamer::Forms::Enums {

// Colour roles the pages ask the platform's theme helper for.
enum class ThemeItem : int32_t {
    PageBackground = 0,
    PrimaryText = 1,
    SecondaryText = 2,
    ButtonBackground = 3,
    ButtonText = 4,
};

}  // namespace Halyard::Streamer::Forms::Enums
