#pragma once
#include <cstdint>

namespace Halyard::Streamer::Common::Enums {

// Any value other than these shows a plain informational alert.
enum class MessageBoxImage : int32_t {
    None = 0,
    Error = 16,
    Question = 32,
    Warning = 48,
};

}  // namespace Halyard::Streamer::Common::Enums
