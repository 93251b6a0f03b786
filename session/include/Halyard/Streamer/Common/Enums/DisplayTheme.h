/*
 * Two display themes numbered from 1, so zero names neither.
 */
#pragma once
#include <cstdint>

namespace Halyard::Streamer::Common::Enums {

enum class DisplayTheme : int32_t {
    Light = 1,
    Dark = 2,
};

}  // namespace Halyard::Streamer::Common::Enums
