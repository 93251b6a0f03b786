#pragma once
// The codecs that stand for "the hardware encoder offers it": those that encode 1920x1080 in real
// time here. H.264 is always listed (every supported machine has its encoder); HEVC only when a
// short test encode with the real-time settings runs at RequiredRate or faster. The measurement is
// made once per machine and encoder version and kept in the program's data folder, so only the
// first start pays for it (about a second).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Halyard::Platform::AV {

class RealTimeCodecs {
public:
    // 1.5 x 60 fps: room for capture, conversion and a loaded moment.
    static constexpr double RequiredRate = 90.0;

    // The listed codec types, H.264 first.
    static std::vector<uint32_t> List();

    // Measures one codec's rate (frames per second at 1920x1080). Tests inject one; null restores
    // the real measurement with its cache. Also forgets what this process learnt.
    using Probe = std::function<double(uint32_t codecType)>;
    static void SetProbe(Probe probe);

    // Where the measurement is kept, and what makes a kept one valid: the encoder library, the
    // libavcodec build, the processor and its core count.
    static std::string CachePath();
    // Tests keep the measurement elsewhere; empty: the program's data folder.
    static void SetCachePath(std::string path);
    static std::string CacheKey(uint32_t codecType);
};

}  // namespace Halyard::Platform::AV
