/*
 * Runs VideoHelper on a fake system with two displays, 7 and 9, of which 9 is the main one. The
 * tests cover the monitor records built from displays and their services, the events for cursor
 * visibility and display changes, and sessions that switch the main display's mode and restore it.
 * What a session aims at comes from a target provider or, by default, from the shared mobile
 * settings. The codec test needs no displays and asks for the encoders of the machine it runs on.
 */
#include <gtest/gtest.h>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Mac/Streamer/VideoHelper.h>
#include <Halyard/Mobile/Shared/SharedMobileSettings.h>

using namespace Halyard::Mac::Streamer;
using namespace Halyard::Platform::AV;

namespace {
DisplayModePtr Mode(uint32_t id, int w, int h, double rate) {
    return std::make_shared<DisplayMode>(DisplayMode{id, w, h, rate});
}
}  // namespace

class VideoHelperWithFakeDisplays : public ::testing::Test {
protected:
    std::shared_ptr<FakeDisplaySystem> displays = std::make_shared<FakeDisplaySystem>();
    // The rate of 59.94 is there to show that the reported whole number is cut to 59, not rounded
    // to 60.
    DisplayModePtr wide = Mode(1, 2560, 1440, 59.94), hd = Mode(2, 1920, 1080, 60);
    void SetUp() override {
        // The fractional origin tells truncation from rounding down: -1920.7 becomes -1920, where
        // flooring would give -1921.
        displays->Displays.push_back({7, {-1920.7, 10.9, 1920, 1080}, 0x10ac, 0x4321, {hd}, hd});
        displays->Displays.push_back({9, {0, 0, 2560, 1440}, 0x0610, 0x1234, {wide, hd}, wide});
        displays->Main = 9;
        // The second service shares the vendor of display 7 but not its model, so a match on the
        // vendor alone would wrongly name that display "Other".
        displays->Services = {{0x0610, 0x1234, {"Studio Display"}}, {0x10ac, 0x9999, {"Other"}}};
    }
};

TEST_F(VideoHelperWithFakeDisplays, MonitorRecordsComeFromTheDisplaysAndTheirServices) {
    VideoHelper helper(displays);
    auto monitors = helper.GetAvailableMonitors();
    ASSERT_EQ(monitors.size(), 2u);
    auto& a = *monitors[0];
    EXPECT_EQ(a.ID, "7");
    EXPECT_EQ(a.ContextID, 7);
    EXPECT_EQ(a.OutputIndex, 7);
    EXPECT_EQ(a.X, -1920);  // truncated toward zero
    EXPECT_EQ(a.Y, 10);
    EXPECT_EQ(a.Width, 1920);
    EXPECT_EQ(a.DeviceName, "");  // no service with its vendor and model
    // Its current mode runs at 60 Hz, yet the record of this display, which has no matching
    // service, carries 0.
    EXPECT_EQ(a.DisplayFrequency, 0);
    EXPECT_FALSE(a.IsPrimary);
    auto& b = *monitors[1];
    EXPECT_EQ(b.DeviceName, "Studio Display");
    EXPECT_EQ(b.DisplayFrequency, 59);
    EXPECT_TRUE(b.IsPrimary);
    EXPECT_NE(helper.GetAvailableMonitors()[0], monitors[0]);  // new records on every call
    displays->ListError = 1000;
    EXPECT_THROW(helper.GetAvailableMonitors(), Halyard::Core::InvalidOperationException);
    // Cleared first, so that the next exception can come from the services query alone.
    displays->ListError = 0;
    displays->ServicesError = 5;
    EXPECT_THROW(helper.GetAvailableMonitors(), Halyard::Core::InvalidOperationException);
}

TEST_F(VideoHelperWithFakeDisplays, CursorFlagPublishesOnlyChangesAndDisplayChangesAreForwarded) {
    VideoHelper helper(displays);
    std::vector<bool> seen;
    int configChanges = 0;
    auto s1 = helper.CursorVisibilityChanged().Subscribe([&](bool v) { seen.push_back(v); });
    auto s2 = helper.VideoConfigChanged().Subscribe([&](const auto&) { configChanges++; });
    EXPECT_TRUE(helper.CursorVisibility());
    // The flag already starts as true, so this publishes nothing. Of the four assignments just two
    // change the value, which gives false, true.
    helper.CursorVisibility(true);
    helper.CursorVisibility(false);
    helper.CursorVisibility(false);
    helper.CursorVisibility(true);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    displays->Changed.Raise();
    EXPECT_EQ(configChanges, 1);
    helper.Dispose();
    // Dispose has cut the link to the display system, so this change no longer reaches the
    // subscriber and the count stays at 1.
    displays->Changed.Raise();
    EXPECT_EQ(configChanges, 1);
}

TEST_F(VideoHelperWithFakeDisplays, SessionsFollowTheTargetAndDoNothingWithoutOne) {
    // An empty optional means that there is no target, so BeginSession leaves the modes alone.
    VideoHelper helper(displays, [] { return std::optional<VideoHelper::DesktopTarget>(); });
    helper.BeginSession();
    EXPECT_TRUE(displays->Switches.empty());
    // The provider takes effect at the next BeginSession. 1920x1080 at 60 Hz matches hd exactly,
    // so display 9 leaves wide.
    helper.SetTargetProvider([] { return VideoHelper::DesktopTarget{1920, 1080, 60}; });
    helper.BeginSession();
    EXPECT_EQ(displays->CopyDisplayMode(9), hd);
    helper.EndSession();
    EXPECT_EQ(displays->CopyDisplayMode(9), wide);
}

TEST(VideoHelperCodecs, AutomaticFirstThenTheEncodersOfThisMachine) {
    VideoHelper helper(std::make_shared<FakeDisplaySystem>());
    auto codecs = helper.GetSupportedHardwareVideoCodecs();
    ASSERT_EQ(codecs.size(), 3u);
    // Compares numbers, which pins down both the order of the list and the values behind the codec
    // names.
    EXPECT_EQ(static_cast<int>(codecs[0]), 0);
    EXPECT_EQ(static_cast<int>(codecs[1]), 1);
    EXPECT_EQ(static_cast<int>(codecs[2]), 2);
}

TEST_F(VideoHelperWithFakeDisplays, ByDefaultSessionsAimAtTheHeadsetsDesktopResolutionAndRate) {
    auto& settings = Halyard::Mobile::Shared::SharedMobileSettings::Default();
    // Default() returns settings shared by the whole process, so the old rate is kept and written
    // back at the end for the tests that run later.
    int previousRate = settings.DesktopFramerate.Get();
    settings.DesktopFramerate = 72;
    auto fast = Mode(3, 1920, 1080, 72);
    // Adds a 72 Hz twin of hd, so that the frame rate from the settings can make a difference.
    displays->Displays[1].Modes = {wide, hd, fast};
    int w = 0, h = 0;
    settings.GetOptimalDesktopResolution(w, h);
    // The resolution is read from the settings and run through the same selection, so the test
    // holds whatever size they yield.
    auto expected = DisplayModeSession::GetBestDisplayMode(*displays, 9, w, h, 72);
    VideoHelper helper(displays);
    helper.BeginSession();
    EXPECT_EQ(displays->CopyDisplayMode(9), expected);
    helper.EndSession();
    settings.DesktopFramerate = previousRate;
}
