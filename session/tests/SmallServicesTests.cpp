#include <gtest/gtest.h>

#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Helpers/MessageBoxHelper.h>
#include <Halyard/Streamer/Common/Size2Extensions.h>
#include <Halyard/Testing/Fakes/FakeServices.h>

using namespace Halyard::Streamer::Common;
using Halyard::Kestrel::Slim::Size2;

TEST(Size2ExtensionsTests, FitScalesDownKeepingAspectAndTruncates) {
    struct Case {
        Size2 size, bounds, expected;
    };
    const Case cases[] = {
        {{1920, 1080}, {3840, 2160}, {1920, 1080}},  // fits: unchanged
        {{3840, 2160}, {1920, 1080}, {1920, 1080}},
        {{2560, 1600}, {1920, 1080}, {1728, 1080}},  // scale 0.675 from the height
        {{1366, 768}, {1280, 720}, {1280, 719}},     // 719.65 truncated
        {{1920, 1080}, {1920, 1080}, {1920, 1080}},  // equal to the bound
        {{3000, 1000}, {1920, 1080}, {1920, 640}},   // wider but not taller: the width ratio
        {{0, 0}, {1920, 1080}, {0, 0}},
        {{100, 0}, {50, 0}, {0, 0}},  // 0/0 height ratio gives a NaN scale: 0, not UB
        {{100, 100}, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        auto r = Size2Extensions::Fit(c.size, c.bounds);
        EXPECT_EQ(r, c.expected) << c.size.Width << "x" << c.size.Height << " into " << c.bounds.Width << "x"
                                 << c.bounds.Height << " gave " << r.Width << "x" << r.Height;
    }
}

TEST(MessageBoxHelperTests, ShowYesNoIsTrueOnlyForYes) {
    auto fake = std::make_shared<Halyard::Testing::Fakes::FakeMessageBoxHelper>();
    AppServices::MessageBoxHelper = fake;
    using Enums::MessageBoxResult;
    for (auto [answer, expected] : {std::pair{MessageBoxResult::Yes, true},
                                    {MessageBoxResult::No, false},
                                    {MessageBoxResult::Cancel, false},
                                    {MessageBoxResult::None, false},
                                    {MessageBoxResult::OK, false}}) {
        fake->Answer = answer;
        EXPECT_EQ(Helpers::MessageBoxHelper::ShowYesNo("Remove?", "Halyard", MessageBoxResult::No), expected);
    }
    // Question icon, Yes/No buttons, the caller's default.
    EXPECT_EQ(fake->Log->Calls().back(), "Show(Halyard|Remove?|4|32|7)");
    AppServices::Reset();
}

#include <Halyard/Streamer/Common/Managers/StreamerManager.h>

#include <limits>

// Half to even sends 12.5 down to 12 and 13.5 up to 14, where rounding halves up would give 13 for
// the first. NaN becomes 0, and values beyond the int32_t range stop at its limits, since
// converting them directly would be undefined.
TEST(StreamerManagerTests, LatencyIsRoundedHalfToEvenAfterTheSinglePrecisionProduct) {
    using Managers::StreamerManager;
    struct Case {
        float seconds;
        int32_t expected;
    };
    const Case cases[] = {
        {0.0125f, 12},  // 12.5 to even
        {0.0135f, 14},  // 13.5 to even, after the float product
        {0.0f, 0},
        {0.0166f, 17},
        {-0.002f, -2},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::max()},
        {-1e30f, std::numeric_limits<int32_t>::min()},
    };
    for (const auto& c : cases) EXPECT_EQ(StreamerManager::LatencyMilliseconds(c.seconds), c.expected) << c.seconds;
}
