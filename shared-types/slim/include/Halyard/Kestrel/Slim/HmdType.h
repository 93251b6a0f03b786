#pragma once
#include <cstdint>

namespace Halyard::Kestrel::Slim {

// Headset model as the headset reports it; the values are grouped by HmdResolutionTypeExtensions.
using HmdType = std::int32_t;

inline constexpr HmdType HmdTypeNotReported = -1;

struct HmdTypeExtensions {
    static constexpr bool Supports72Hertz(HmdType) { return true; }
};

}  // namespace Halyard::Kestrel::Slim
