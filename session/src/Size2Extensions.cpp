/*
 * Shrinks a size to fit within bounds while keeping its aspect ratio; a size that already fits
 * comes back unchanged, never enlarged.
 */
#include <Halyard/Streamer/Common/Size2Extensions.h>

#include <cmath>
#include <limits>

namespace Halyard::Streamer::Common {

namespace {
// Truncation toward zero that stays defined for NaN and out-of-range products (zero sizes).
int32_t Truncate(float v) {
    if (std::isnan(v)) return 0;
    // The largest float below 2^31; casting anything from 2^31 up would be undefined.
    if (v >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}
}  // namespace

Kestrel::Slim::Size2 Size2Extensions::Fit(Kestrel::Slim::Size2 size, Kestrel::Slim::Size2 bounds) {
    if (size.Width <= bounds.Width && size.Height <= bounds.Height) return size;
    float wr = static_cast<float>(bounds.Width) / static_cast<float>(size.Width);
    float hr = static_cast<float>(bounds.Height) / static_cast<float>(size.Height);
    // The smaller ratio wins: 3840x2160 into 1920x1200 gives 0.5 and 0.56, so 1920x1080.
    float scale = std::isnan(wr) ? wr : (hr > wr ? wr : hr);
    float w = static_cast<float>(size.Width) * scale;
    float h = static_cast<float>(size.Height) * scale;
    return {Truncate(w), Truncate(h)};
}

}  // namespace Halyard::Streamer::Common
