/*
 * Names the button sets of a message box; 2 is unassigned.
 */
#pragma once
#include <cstdint>

namespace Halyard::Streamer::Common::Enums {

enum class MessageBoxButton : int32_t {
    OK = 0,
    OKCancel = 1,
    YesNoCancel = 3,
    YesNo = 4,
};

}  // namespace Halyard::Streamer::Common::Enums
