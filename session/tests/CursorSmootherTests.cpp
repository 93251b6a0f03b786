#include <gtest/gtest.h>

#include <Halyard/Streamer/Common/Managers/CursorSmoother.h>

using Halyard::Streamer::Common::Managers::CursorSmoother;

namespace {
struct SmootherFixture : ::testing::Test {
    int64_t now = 1000;
    CursorSmoother smoother{20, 30, 500, 100, [this] { return now; }};
    void Add(float x, float y, int64_t afterMs = 10) {
        now += afterMs;
        smoother.AddPosition(x, y);
    }
    void ExpectAt(float x, float y) {
        auto p = smoother.GetSmoothedPosition();
        EXPECT_FLOAT_EQ(p.X, x);
        EXPECT_FLOAT_EQ(p.Y, y);
    }
};
}  // namespace

TEST_F(SmootherFixture, JitterAroundAPointLeavesTheCursorStill) {
    Add(500, 500, 1000);  // after a pause: restarts the history at the new point
    ExpectAt(500, 500);
    for (int i = 0; i < 6; ++i) {
        Add(i % 2 ? 503.f : 497.f, i % 2 ? 498.f : 502.f);
        ExpectAt(500, 500);
    }
}

TEST_F(SmootherFixture, SteadyMoveJumpsOnceAccumulatedDisplacementExceedsDeadZone) {
    Add(0, 0, 1000);
    // History [0,0]; each step of 10 on x accumulates the differences to the smoothed point.
    Add(10, 0);  // sum 0+10 = 10
    ExpectAt(0, 0);
    Add(20, 0);  // sum 0+10+20 = 30: not greater than 30
    ExpectAt(0, 0);
    Add(30, 0);  // sum 60 > 30: jump to newest
    ExpectAt(30, 0);
    // 60 is not beyond the reset distance 100, so the history stays: 4 entries.
    EXPECT_EQ(smoother.Count(), 4u);
    Add(200, 0);  // far move: jump and restart the history
    ExpectAt(200, 0);
    EXPECT_EQ(smoother.Count(), 0u);
}

TEST_F(SmootherFixture, FullHistoryOrPauseRestartsAtTheNewestPosition) {
    Add(100, 100, 1000);
    for (int i = 1; i < 20; ++i) Add(100, 100);
    EXPECT_EQ(smoother.Count(), 20u);
    Add(110, 110);  // 21st position: history cleared, becomes the smoothed point directly
    ExpectAt(110, 110);
    EXPECT_EQ(smoother.Count(), 1u);

    Add(115, 115, 501);  // more than 500 ms later
    ExpectAt(115, 115);
    EXPECT_EQ(smoother.Count(), 1u);
    Add(116, 116, 500);  // exactly 500 ms is not a pause
    ExpectAt(115, 115);
    EXPECT_EQ(smoother.Count(), 2u);
}

TEST(CursorSmootherTests, ResetDistanceBelowDeadZoneIsRaisedToIt) {
    int64_t now = 0;
    CursorSmoother s(20, 30, 500, 10, [&] { return now; });
    now = 1000;
    s.AddPosition(0, 0);
    now += 10;
    s.AddPosition(20, 0);  // sum 20: within the dead zone and (raised) reset distance
    EXPECT_EQ(s.Count(), 2u);
}
