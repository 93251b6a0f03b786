/*
 * Tells an uninstall request from its cancellation; zero means Requested.
 */
#pragma once
#include <cstdint>

namespace Halyard::Streamer::Common::Enums {

enum class UninstallMessageType : int32_t {
    Requested = 0,
    Cancelled = 1,
};

}  // namespace Halyard::Streamer::Common::Enums
