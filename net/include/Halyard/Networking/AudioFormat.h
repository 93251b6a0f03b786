#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Halyard::Networking {

// Sent by the headset on the audio channel after a negative count; read and not interpreted.
struct AudioFormat {
    int32_t Value0 = 0;
    int32_t Value1 = 0;
    int32_t Value2 = 0;
    int32_t Value3 = 0;
};

static_assert(sizeof(AudioFormat) == 16);
static_assert(std::is_trivially_copyable_v<AudioFormat>);
static_assert(std::is_standard_layout_v<AudioFormat>);

}  // namespace Halyard::Networking
