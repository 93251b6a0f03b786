/*
 * Converts seconds to whole milliseconds, giving 0 for NaN and the nearer int32_t limit for
 * results out of range.
 */
#include <Halyard/Streamer/Common/Managers/StreamerManager.h>

#include <cmath>
#include <limits>

namespace Halyard::Streamer::Common::Managers {

int32_t StreamerManager::LatencyMilliseconds(float seconds) {
    float product = seconds * 1000.0f;
    double wide = static_cast<double>(product);
    if (std::isnan(wide)) return 0;
    double rounded = std::nearbyint(wide);
    // The limits are tested before the cast because converting an out-of-range double to int32_t
    // is undefined.
    if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

}  // namespace Halyard::Streamer::Common::Managers
