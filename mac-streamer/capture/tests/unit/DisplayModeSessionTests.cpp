#include <gtest/gtest.h>

#include <Halyard/Core/Exceptions.h>

#include <thread>

#include <Halyard/Mac/Streamer/DisplayModeSession.h>

using namespace Halyard::Mac::Streamer;
using namespace Halyard::Platform::AV;

namespace {
DisplayModePtr Mode(uint32_t id, int w, int h, double rate) {
    return std::make_shared<DisplayMode>(DisplayMode{id, w, h, rate});
}
}  // namespace

struct BestModeCase {
    const char* name;
    std::vector<DisplayModePtr> modes;
    int width, height;
    double rate;
    uint32_t expected;  // 0: none
};

class BestDisplayMode : public ::testing::TestWithParam<BestModeCase> {};

TEST_P(BestDisplayMode, PicksNearestAreaThenNearestRateThenFirst) {
    FakeDisplaySystem displays;
    displays.Displays.push_back({1, {0, 0, 1920, 1080}, 0, 0, GetParam().modes, nullptr});
    auto best =
        DisplayModeSession::GetBestDisplayMode(displays, 1, GetParam().width, GetParam().height, GetParam().rate);
    EXPECT_EQ(best ? best->ModeID : 0u, GetParam().expected);
}

// Area is compared first. In AreaBeatsRate the target has 2073600 pixels; 1680x1050 is 309600 away
// and 2048x1152 is 285696 away, so the second wins despite its 30 Hz. CloserAreaResetsRate checks
// that a perfect rate seen at a worse area does not count against a later, closer mode.
INSTANTIATE_TEST_SUITE_P(
    Table, BestDisplayMode,
    ::testing::Values(
        BestModeCase{"HigherRateWins", {Mode(1, 1920, 1080, 60), Mode(2, 1920, 1080, 72)}, 1920, 1080, 72, 2},
        BestModeCase{"AreaBeatsRate", {Mode(1, 1680, 1050, 72), Mode(2, 2048, 1152, 30)}, 1920, 1080, 72, 2},
        BestModeCase{"FirstOfExactTies", {Mode(1, 1280, 720, 60), Mode(2, 1280, 720, 60)}, 1280, 720, 60, 1},
        BestModeCase{"CloserAreaResetsRate", {Mode(1, 1280, 720, 72), Mode(2, 1920, 1080, 30)}, 1920, 1080, 72, 2},
        BestModeCase{"NoModes", {}, 1920, 1080, 60, 0},
        BestModeCase{"HugeModesDoNotWrap", {Mode(1, 16384, 16384, 60), Mode(2, 3840, 2160, 60)}, 1920, 1080, 60, 2}),
    [](const auto& info) { return std::string(info.param.name); });

class DisplayModeSessions : public ::testing::Test {
protected:
    std::shared_ptr<FakeDisplaySystem> displays = std::make_shared<FakeDisplaySystem>();
    // small and fast differ in rate alone, so the requested rate decides between them.
    // Expectations compare shared pointers, which means the very same mode object must come back.
    DisplayModePtr big = Mode(10, 3840, 1080, 0), small = Mode(11, 1920, 1080, 60), fast = Mode(12, 1920, 1080, 72);
    void SetUp() override {
        displays->Displays.push_back({1, {0, 0, 3840, 1080}, 0, 0, {big, small, fast}, big});
        displays->Displays.push_back({2, {3840, 0, 1920, 1080}, 0, 0, {small}, nullptr});  // no current mode
    }
};

TEST_F(DisplayModeSessions, BeginTwiceThenEndRestoresTheModesFromBeforeTheFirst) {
    DisplayModeSession session(displays);
    session.Begin(1920, 1080, 60);
    EXPECT_EQ(displays->CopyDisplayMode(1), small);
    // Must not save again: if it did, End would return to small, the mode set by the first Begin,
    // instead of big.
    session.Begin(1920, 1080, 72);
    EXPECT_EQ(displays->CopyDisplayMode(1), fast);
    session.End();
    EXPECT_EQ(displays->CopyDisplayMode(1), big);
    EXPECT_FALSE(session.HasSavedModes());
    size_t switches = displays->Switches.size();
    session.End();  // nothing saved: nothing happens
    EXPECT_EQ(displays->Switches.size(), switches);
    for (auto& s : displays->Switches) EXPECT_EQ(s.Display, 1u);  // the display without a mode is skipped
}

TEST_F(DisplayModeSessions, AModeThatIsAlreadyBestIsLeftAlone) {
    DisplayModeSession session(displays);
    session.Begin(3840, 1080, 0);
    EXPECT_TRUE(displays->Switches.empty());
    // The modes are saved even when no switch was needed.
    EXPECT_TRUE(session.HasSavedModes());
    // Makes listing the displays fail, which Begin reports as an exception.
    displays->ListError = 1001;
    EXPECT_THROW(session.Begin(1920, 1080, 60), Halyard::Core::InvalidOperationException);
}
