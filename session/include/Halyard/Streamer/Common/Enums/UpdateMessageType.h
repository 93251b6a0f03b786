/*
 * Tells a ready update from a cancelled one; zero means UpdateReady.
 */
#pragma once
#include <cstdint>

namespace Halyard::Streamer::Common::Enums {

enum class UpdateMessageType : int32_t {
    UpdateReady = 0,
    Cancelled = 1,
};

}  // namespace Halyard::Streamer::Common::Enums
