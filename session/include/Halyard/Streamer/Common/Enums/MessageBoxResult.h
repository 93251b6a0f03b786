#pragma once
#include <cstdint>

namespace Halyard::Streamer::Common::Enums {

// The button titles are the member names; an implementation maps the pressed button back by name.
enum class MessageBoxResult : int32_t {
    None = 0,
    OK = 1,
    Cancel = 2,
    Yes = 6,
    No = 7,
};

}  // namespace Halyard::Streamer::Common::Enums
