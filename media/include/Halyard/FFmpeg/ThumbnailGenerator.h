#pragma once
// A still image of a video file for the headset's library view: the prober gives the duration, the
// converter writes one JPEG frame from a tenth of the way in, scaled to the requested width.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Halyard::FFmpeg {

class ThumbnailGenerator {
public:
    // The image's bytes, or an empty vector (length 0) when no image could be made.
    static std::vector<uint8_t> Create(const std::string& path, int32_t width, int32_t& length);

    // The executable folder's "ffprobe" unless set.
    static std::string ProbePath();
    static void SetProbePath(std::string path);
    // The converter of the transcoding scope.
    static std::string ConverterPath();
    // Longest run allowed for the prober and for the converter.
    static std::chrono::milliseconds TimeLimit();
    static void SetTimeLimit(std::chrono::milliseconds limit);

    // The position, as converter time text, that the prober's output selects.
    static std::string PositionFromProbe(const std::string& output, bool& probeFlag);

    static constexpr int32_t MaxWidth = 7680;
};

}  // namespace Halyard::FFmpeg
