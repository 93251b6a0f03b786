#include <Halyard/Kestrel/Slim/Size2Extensions.h>

#include <cmath>
#include <limits>

namespace Halyard::Kestrel::Slim {

namespace {

// Round to nearest, halves to even, then saturate: NaN becomes 0 and out-of-range values clamp
// instead of converting with undefined behaviour.
std::int32_t RoundToInt32(float value) {
    if (std::isnan(value)) return 0;
    float r = std::nearbyint(value);
    if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (r < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

}  // namespace

Size2 Size2Extensions::Fit(Size2 size, Size2 max) {
    if (size.Width <= max.Width && size.Height <= max.Height) return size;
    float rw = static_cast<float>(max.Width) / static_cast<float>(size.Width);
    float rh = static_cast<float>(max.Height) / static_cast<float>(size.Height);
    // Smaller of the two; a NaN on either side wins, as the shared implementation does.
    float s = (rw < rh) ? rw : (std::isnan(rw) ? rw : rh);
    float w = static_cast<float>(size.Width) * s;
    float h = static_cast<float>(size.Height) * s;
    return Size2(RoundToInt32(w), RoundToInt32(h));
}

}  // namespace Halyard::Kestrel::Slim
