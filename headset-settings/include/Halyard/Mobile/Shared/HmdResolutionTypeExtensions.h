#pragma once
#include <Halyard/Kestrel/Slim/HmdType.h>

#include <cstdint>

namespace Halyard::Mobile::Shared {

using Kestrel::Slim::HmdType;

// Resolutions and bitrate bounds per headset type.
struct HmdResolutionTypeExtensions {
    static void GetOptimalDesktopResolution(HmdType type, int& width, int& height);
    static void GetMaxDesktopResolution(HmdType type, int& width, int& height);
    // The frame rate does not change the result.
    static void GetMaxVideoResolution(HmdType type, int frameRate, int& width, int& height);

    static std::int32_t GetMinDesktopBitrate(HmdType type);
    static std::int32_t GetMaxDesktopBitrate(HmdType type);
    static std::int32_t GetMinVRBitrate(HmdType type);
    static std::int32_t GetMaxVRBitrate(HmdType type);

    // Interpolates between the bounds by the user's slider position, rounded to 3 decimals.
    // Positions outside 0..1 extrapolate; the result saturates to the Int32 range, and a NaN
    // position gives the lower bound.
    static std::int32_t GetDesktopBitrate(HmdType type, float limit);
    static std::int32_t GetVRBitrate(HmdType type, float limit);

    static float Lerp(float a, float b, float t) { return (1.0f - t) * a + t * b; }

    // Truncates toward zero; NaN gives 0 and out-of-range values saturate.
    static std::int32_t SaturatingTruncate(float value);
    static std::int32_t SaturatingTruncate(double value);
};

}  // namespace Halyard::Mobile::Shared
