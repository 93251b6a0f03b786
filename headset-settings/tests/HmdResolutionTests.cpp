/*
 * Checks the headset type tables, the slider interpolation and the saturating conversion against
 * literal numbers. Expected group values sit in shared rows, and each test walks a case list with
 * no state kept between cases.
 */
#include <Halyard/Mobile/Shared/HmdResolutionTypeExtensions.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

using Halyard::Mobile::Shared::HmdResolutionTypeExtensions;
using H = HmdResolutionTypeExtensions;

namespace {

// Expected numbers for one group, in the order the initializers below use. Video size is left out
// because it follows the type, not the group.
struct Row {
    int optimalW, optimalH, maxW, maxH;
    std::int32_t minDesktop, maxDesktop, minVR, maxVR;
};
constexpr Row A{1280, 720, 1280, 720, 2000000, 5000000, 4000000, 16000000};
constexpr Row B{1920, 1080, 1920, 1080, 4000000, 40000000, 10000000, 100000000};
constexpr Row C{1920, 1080, 2560, 1440, 4000000, 60000000, 10000000, 150000000};
constexpr Row D{1920, 1080, 1920, 1080, 4000000, 16000000, 16000000, 40000000};
// Same numbers as D; the two differ in video size, 5760 x 2880 here against 8192 x 4096, which the
// cases carry separately.
constexpr Row E{1920, 1080, 1920, 1080, 4000000, 16000000, 16000000, 40000000};

}  // namespace

// The types cluster around the boundaries: 4 to 8, 258 to 260, 319 to 321, and 700 with 701, plus
// both ends of the int range. INT_MIN and -1 show that negatives land in E and not in A.
TEST(HmdResolutionTypeExtensions, GroupTable) {
    struct Case {
        int type;
        Row row;
        int videoW, videoH;
    };
    const Case cases[] = {
        {INT_MIN, E, 5760, 2880}, {-1, E, 5760, 2880},  {0, A, 5760, 2880},   {1, A, 5760, 2880},
        {2, A, 5760, 2880},       {3, A, 5760, 2880},   {4, A, 5760, 2880},   {5, E, 5760, 2880},
        {6, E, 5760, 2880},       {7, A, 5760, 2880},   {8, E, 5760, 2880},   {258, E, 5760, 2880},
        {259, B, 5760, 2880},     {260, D, 8192, 4096}, {319, D, 8192, 4096}, {320, C, 8192, 4096},
        {321, D, 8192, 4096},     {700, C, 8192, 4096}, {701, D, 8192, 4096}, {INT_MAX, D, 8192, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        int w = 0, h = 0;
        H::GetOptimalDesktopResolution(c.type, w, h);
        EXPECT_EQ(c.row.optimalW, w);
        EXPECT_EQ(c.row.optimalH, h);
        H::GetMaxDesktopResolution(c.type, w, h);
        EXPECT_EQ(c.row.maxW, w);
        EXPECT_EQ(c.row.maxH, h);
        // The rate must not change the answer, so one expected size serves all three.
        for (int rate : {0, 72, 120}) {
            H::GetMaxVideoResolution(c.type, rate, w, h);
            EXPECT_EQ(c.videoW, w);
            EXPECT_EQ(c.videoH, h);
        }
        EXPECT_EQ(c.row.minDesktop, H::GetMinDesktopBitrate(c.type));
        EXPECT_EQ(c.row.maxDesktop, H::GetMaxDesktopBitrate(c.type));
        EXPECT_EQ(c.row.minVR, H::GetMinVRBitrate(c.type));
        EXPECT_EQ(c.row.maxVR, H::GetMaxVRBitrate(c.type));
        // The ends of the slider are the bounds.
        EXPECT_EQ(c.row.minDesktop, H::GetDesktopBitrate(c.type, 0.0f));
        // Exact equality works because the bounds convert to float without loss and the weights at
        // 0 and 1 are exact.
        EXPECT_EQ(c.row.maxDesktop, H::GetDesktopBitrate(c.type, 1.0f));
        EXPECT_EQ(c.row.minVR, H::GetVRBitrate(c.type, 0.0f));
        EXPECT_EQ(c.row.maxVR, H::GetVRBitrate(c.type, 1.0f));
    }
}

// An expectation that neither saturates nor meets NaN is the minimum plus the rounded slider times
// the range. For type 259 on the desktop the range is 36000000, so one step of 0.001 is worth
// 36000; for VR at 0.25 the sum is 10000000 + 0.25 x 90000000 = 32500000. Infinity makes the blend
// add opposite infinities, which is NaN, so it ends at the lower bound, unlike 1e9, which
// saturates.
TEST(HmdResolutionTypeExtensions, BitrateInterpolationAndRounding) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        bool vr;
        int type;
        float limit;
        std::int32_t expected;
    };
    const Case cases[] = {
        {false, 259, 0.5f, 22000000},
        {false, 259, 0.0004f, 4000000},  // rounds to 0
        {false, 259, 0.0005f, 4036000},  // rounds away from zero to 0.001
        {false, 259, 0.0015f, 4072000},  // 0.0015f is a hair above the half: 0.002
        {false, 259, -0.0005f, 3964000},
        {true, 320, 1.0f, 150000000},
        {true, 0, 0.0f, 4000000},
        {true, 259, 0.25f, 32500000},
        {false, -1, 0.75f, 13000000},
        // Outside 0..1 extrapolates linearly, as the headset's own table does.
        {false, 259, 2.0f, 76000000},
        {false, 259, -1.0f, -32000000},
        // Hostile values saturate instead of overflowing; NaN keeps the lower bound.
        {false, 259, 1e9f, INT_MAX},
        {false, 259, -1e9f, INT_MIN},
        {false, 259, nan, 4000000},
        {true, 320, nan, 10000000},
        {false, 259, inf, 4000000},
        {false, 259, -inf, 4000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.vr ? " VR " : " desktop ") + std::to_string(c.limit));
        EXPECT_EQ(c.expected, c.vr ? H::GetVRBitrate(c.type, c.limit) : H::GetDesktopBitrate(c.type, c.limit));
    }
}

// Covers truncation toward zero for both signs, saturation at both ends, and NaN becoming 0.
TEST(HmdResolutionTypeExtensions, LerpAndSaturatingTruncate) {
    EXPECT_EQ(5.0f, H::Lerp(0.0f, 10.0f, 0.5f));
    EXPECT_EQ(10.0f, H::Lerp(10.0f, 20.0f, 0.0f));
    struct Case {
        double value;
        std::int32_t expected;
    };
    for (Case c : {Case{2.9, 2}, Case{-2.9, -2}, Case{2160000000.0, INT_MAX}, Case{-3e9, INT_MIN},
                   Case{2147483647.0, INT_MAX}, Case{std::nan(""), 0}}) {
        EXPECT_EQ(c.expected, H::SaturatingTruncate(c.value));
        // 2147483647.0 narrows to 2147483648 as a float, so this overload reaches INT_MAX by
        // saturating, while the double overload gets there by a plain cast.
        EXPECT_EQ(c.expected, H::SaturatingTruncate(static_cast<float>(c.value)));
    }
}
