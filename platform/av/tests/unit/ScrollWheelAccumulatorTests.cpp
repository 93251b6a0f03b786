#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <vector>

#include <Halyard/Platform/AV/EventPoster.h>

using namespace Halyard::Platform::AV;

struct WheelCase {
    const char* name;
    std::vector<int32_t> deltas;
    std::vector<int32_t> clicks;  // after each delta
    int32_t remainder;
};

void PrintTo(const WheelCase& c, std::ostream* os) { *os << c.name; }

class ScrollWheelTable : public ::testing::TestWithParam<WheelCase> {};

TEST_P(ScrollWheelTable, PixelsBecomeClicksAndTheRestCarriesOver) {
    static_assert(ScrollWheelAccumulator::PixelsPerClick == 15, "the cases below are written for 15 pixels");
    ScrollWheelAccumulator wheel;
    std::vector<int32_t> clicks;
    for (int32_t d : GetParam().deltas) clicks.push_back(wheel.Add(d));
    EXPECT_EQ(clicks, GetParam().clicks);
    EXPECT_EQ(wheel.Remainder(), GetParam().remainder);
}

constexpr int32_t Max = std::numeric_limits<int32_t>::max();
constexpr int32_t Min = std::numeric_limits<int32_t>::min();

INSTANTIATE_TEST_SUITE_P(Cases, ScrollWheelTable,
                         ::testing::Values(WheelCase{"SinglePixelsAddUpToOneClick",
                                                     std::vector<int32_t>(15, 1),
                                                     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                                                     0},
                                           WheelCase{"ExactMultiples", {15, 30, -45}, {1, 2, -3}, 0},
                                           WheelCase{"RemainderCarriesOver", {20, 10, 4}, {1, 1, 0}, 4},
                                           WheelCase{"DownwardsKeepsItsSign", {-7, -7, -7}, {0, 0, -1}, -6},
                                           WheelCase{"OppositeDeltasCancel", {10, -10, 14, 1}, {0, 0, 0, 1}, 0},
                                           WheelCase{"ReversingSpendsTheRemainderFirst", {14, -15, -14}, {0, 0, -1}, 0},
                                           WheelCase{"ZeroPostsNothing", {0, 0}, {0, 0}, 0},
                                           WheelCase{"LargestHeadsetSteps", {127, -128}, {8, -8}, -1},
                                           WheelCase{"HugeBurstIsBounded", {Max, 20}, {64, 1}, 12},
                                           WheelCase{"HugeBurstDownIsBounded", {Min}, {-64}, -8}),
                         [](const auto& info) { return std::string(info.param.name); });
