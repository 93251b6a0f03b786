#pragma once
#include <cstdint>

namespace Halyard::Streamer::Common::Enums {

// The application icon; the only place that shows the connection state.
enum class Icon : int32_t {
    Disconnected = 0,
    ConnectedToServer = 1,
    Connected = 2,
};

}  // namespace Halyard::Streamer::Common::Enums
