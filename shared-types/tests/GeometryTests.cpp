#include <Halyard/Kestrel/Slim/FileID.h>
#include <Halyard/Kestrel/Slim/HmdType.h>
#include <Halyard/Kestrel/Slim/MonitorInfo.h>
#include <Halyard/Kestrel/Slim/Rectangle.h>
#include <Halyard/Kestrel/Slim/Size2Extensions.h>

#include <gtest/gtest.h>

#include <climits>
#include <unordered_set>

using namespace Halyard::Kestrel::Slim;

TEST(Size2Extensions, FitTable) {
    struct Case {
        Size2 size, max, expected;
    };
    const Case cases[] = {
        {{1920, 1080}, {3840, 2160}, {1920, 1080}},  // already fits
        {{1920, 1080}, {1920, 1080}, {1920, 1080}},  // exactly fits
        {{3840, 2160}, {1920, 1080}, {1920, 1080}},
        {{1000, 999}, {500, 500}, {500, 500}},      // 499.5 rounds to the even 500
        {{1001, 500}, {500, 1000}, {500, 250}},     // 249.75 rounds to 250
        {{4, 1}, {2, 2}, {2, 0}},                   // 0.5 rounds to the even 0
        {{4, 5}, {2, 10}, {2, 2}},                  // 2.5 rounds to the even 2
        {{6, 7}, {2, 10}, {2, 2}},                  // 2.333 rounds down
        {{1080, 1920}, {1920, 1080}, {608, 1080}},  // portrait: height limits
        {{0, 2000}, {100, 1000}, {0, 1000}},        // zero width: the height ratio wins
        {{2000, 0}, {1000, 0}, {0, 0}},             // 0/0 gives NaN, which becomes 0
        {{2000, 1000}, {0, 0}, {0, 0}},
        {{0, 0}, {0, 0}, {0, 0}},
        {{INT_MAX, 1}, {1, 1}, {1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.ToString() + " into " + c.max.ToString());
        EXPECT_EQ(c.expected, Size2Extensions::Fit(c.size, c.max));
    }
}

TEST(Size2, EqualityAndHash) {
    EXPECT_EQ(Size2(3, 4), Size2(3, 4));
    EXPECT_NE(Size2(3, 4), Size2(4, 3));
    EXPECT_EQ((3 * 397) ^ 4, Size2(3, 4).GetHashCode());
    // Large values wrap instead of overflowing.
    EXPECT_EQ(static_cast<std::int32_t>(static_cast<std::uint32_t>(INT_MAX) * 397u ^ 1u),
              Size2(INT_MAX, 1).GetHashCode());
}

TEST(Rectangle, EqualityHashAndEmpty) {
    Rectangle r(1, 2, 3, 4);
    EXPECT_EQ(r, Rectangle(1, 2, 3, 4));
    EXPECT_NE(r, Rectangle(1, 2, 3, 5));
    // Multiplication binds tighter than ^, so this matches the nested Mix397 calls without more
    // brackets.
    EXPECT_EQ((((1 * 397) ^ 2) * 397 ^ 3) * 397 ^ 4, r.GetHashCode());
    EXPECT_EQ(Rectangle(0, 0, 0, 0), Rectangle::Empty);
    // Looks for a single digit only, since the text depends on the current locale.
    EXPECT_NE(std::string::npos, r.ToString().find('3'));
}

TEST(MonitorInfo, IdentityIsContextAndId) {
    MonitorInfo a;
    a.ContextID = 5;
    a.ID = "display-5";
    a.Name = "Left";
    MonitorInfo b = a;
    // Name and width differ from here on, yet equality and hash must not notice.
    b.Name = "Renamed";
    b.Width = 1920;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.GetHashCode(), b.GetHashCode());
    b.ID = "Display-5";  // exact comparison
    EXPECT_FALSE(a == b);
    b = a;
    b.ContextID = 6;
    EXPECT_FALSE(a == b);
    EXPECT_EQ("Left", a.ToString());
}

TEST(FileID, NameIgnoresCaseAndKindCounts) {
    FileID file("Movies/Clip.mp4", 100, DateTime(1), false, false, false);
    // Size, date and the hidden flag differ as well as the letter case, and none of them may
    // affect equality.
    FileID sameOtherCase("movies/CLIP.MP4", 999, DateTime(2), true, false, false);
    FileID folder("Movies/Clip.mp4", 0, DateTime(1), false, true, false);
    EXPECT_EQ(file, sameOtherCase);
    EXPECT_EQ(file.GetHashCode(), sameOtherCase.GetHashCode());
    EXPECT_FALSE(file == folder);
    std::unordered_set<FileID> set{file, sameOtherCase, folder};
    // The two spellings collapse into one element, while the folder of the same name stays
    // separate; this exercises std::hash together with operator==.
    EXPECT_EQ(2u, set.size());
}

TEST(DateTime, SystemClockConversion) {
    EXPECT_EQ(DateTime::UnixEpochTicks, DateTime::FromSystemClock(std::chrono::system_clock::time_point{}).Ticks);
    auto oneSecond = std::chrono::system_clock::time_point{} + std::chrono::seconds(1);
    // One second is 10,000,000 ticks of 100 nanoseconds.
    EXPECT_EQ(DateTime::UnixEpochTicks + 10000000, DateTime::FromSystemClock(oneSecond).Ticks);
}

TEST(HmdTypeExtensions, Supports72HertzForEveryType) {
    // The list includes -1, the value of HmdTypeNotReported, so an unreported headset also gets
    // true.
    for (HmdType t : {-1, 0, 7, 259, 320, 700, 1000}) EXPECT_TRUE(HmdTypeExtensions::Supports72Hertz(t));
}
