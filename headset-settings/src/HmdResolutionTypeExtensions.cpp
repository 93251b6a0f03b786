/*
 * Maps a headset type number to resolutions and bitrate ranges, and turns a slider position into a
 * bitrate along such a range. GroupOf sorts the type into one of five groups, and the table
 * methods pick their numbers by group, except for the video resolution, which compares the type
 * directly. GetDesktopBitrate and GetVRBitrate hand a minimum and maximum from these tables to
 * Interpolate, which rounds the slider, blends the bounds and saturates the result. Nothing is
 * stored between calls.
 */
#include <Halyard/Mobile/Shared/HmdResolutionTypeExtensions.h>

#include <cmath>
#include <limits>

namespace Halyard::Mobile::Shared {

namespace {

enum class Group { A, B, C, D, E };

// The order of the tests matters: 320 and 700 must be matched before the test for types above 259,
// or they would land in D. E takes what is left: negatives, 5, 6 and 8 to 258.
Group GroupOf(HmdType type) {
    // Unsigned comparison: negative values never fall into group A.
    if (static_cast<std::uint32_t>(type) <= 4u || type == 7) return Group::A;
    if (type == 259) return Group::B;
    if (type == 320 || type == 700) return Group::C;
    if (type > 259) return Group::D;
    return Group::E;
}

// Rounds to 3 decimals, halves away from zero, in double precision.
float RoundLimit(float limit) {
    double scaled = static_cast<double>(limit) * 1000.0;
    double whole = 0.0;
    double fraction = std::modf(scaled, &whole);
    // modf gives the fraction the sign of its input, so the step goes away from zero on both
    // sides: 0.0005f scales to just over 0.5 and becomes 0.001, -0.0005f becomes -0.001. NaN fails
    // the comparison and passes through.
    if (std::fabs(fraction) >= 0.5) whole += fraction > 0 ? 1.0 : -1.0;
    return static_cast<float>(whole / 1000.0);
}

std::int32_t Interpolate(std::int32_t min, std::int32_t max, float limit) {
    float r = RoundLimit(limit);
    float lo = static_cast<float>(min);
    float hi = static_cast<float>(max);
    // The two-weight form hits the bounds exactly at 0 and 1. For 4000000 to 40000000 at 0.5 it
    // gives 2000000 + 20000000 = 22000000. The slider is not clamped, so 2 gives 76000000.
    float value = (1.0f - r) * lo + r * hi;
    // A NaN slider (or an infinite one, whose extrapolation is NaN) keeps the lower bound.
    if (std::isnan(value)) return min;
    return HmdResolutionTypeExtensions::SaturatingTruncate(value);
}

}  // namespace

std::int32_t HmdResolutionTypeExtensions::SaturatingTruncate(float value) {
    if (std::isnan(value)) return 0;
    // 2147483647 has no exact float and rounds to 2147483648, so that is the limit to test.
    // Casting a value outside the int32 range is undefined behaviour, hence the checks before the
    // cast.
    if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::int32_t HmdResolutionTypeExtensions::SaturatingTruncate(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
    // A double can lie between -2147483649 and -2147483648; such a value truncates to the smallest
    // int32 and may still be cast.
    if (value <= -2147483649.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

void HmdResolutionTypeExtensions::GetOptimalDesktopResolution(HmdType type, int& width, int& height) {
    if (GroupOf(type) == Group::A) {
        width = 1280;
        height = 720;
    } else {
        width = 1920;
        height = 1080;
    }
}

void HmdResolutionTypeExtensions::GetMaxDesktopResolution(HmdType type, int& width, int& height) {
    switch (GroupOf(type)) {
        case Group::A:
            width = 1280;
            height = 720;
            break;
        case Group::C:
            width = 2560;
            height = 1440;
            break;
        default:
            width = 1920;
            height = 1080;
            break;
    }
}

void HmdResolutionTypeExtensions::GetMaxVideoResolution(HmdType type, int /*frameRate*/, int& width, int& height) {
    // Splits at 259 and not by group: 259 itself keeps 5760 x 2880, while groups C and D share the
    // larger size. The frame rate has no influence.
    if (type > 259) {
        width = 8192;
        height = 4096;
    } else {
        width = 5760;
        height = 2880;
    }
}

std::int32_t HmdResolutionTypeExtensions::GetMinDesktopBitrate(HmdType type) {
    return GroupOf(type) == Group::A ? 2000000 : 4000000;
}

std::int32_t HmdResolutionTypeExtensions::GetMaxDesktopBitrate(HmdType type) {
    switch (GroupOf(type)) {
        case Group::A: return 5000000;
        case Group::B: return 40000000;
        case Group::C: return 60000000;
        default: return 16000000;
    }
}

std::int32_t HmdResolutionTypeExtensions::GetMinVRBitrate(HmdType type) {
    switch (GroupOf(type)) {
        case Group::A: return 4000000;
        case Group::B:
        case Group::C: return 10000000;
        // Groups D and E start higher than B and C, 16000000 against 10000000, though their
        // maximum is lower.
        default: return 16000000;
    }
}

std::int32_t HmdResolutionTypeExtensions::GetMaxVRBitrate(HmdType type) {
    switch (GroupOf(type)) {
        case Group::A: return 16000000;
        case Group::B: return 100000000;
        case Group::C: return 150000000;
        default: return 40000000;
    }
}

std::int32_t HmdResolutionTypeExtensions::GetDesktopBitrate(HmdType type, float limit) {
    return Interpolate(GetMinDesktopBitrate(type), GetMaxDesktopBitrate(type), limit);
}

std::int32_t HmdResolutionTypeExtensions::GetVRBitrate(HmdType type, float limit) {
    return Interpolate(GetMinVRBitrate(type), GetMaxVRBitrate(type), limit);
}

}  // namespace Halyard::Mobile::Shared
