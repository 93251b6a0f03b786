#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Mac/Streamer/VideoHelper.h>
#include <Halyard/Mobile/Shared/SharedMobileSettings.h>
#include <Halyard/Platform/AV/CompressionSession.h>
#include <Halyard/Platform/AV/RealTimeCodecs.h>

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

namespace {
struct CodecRule {
    double hevcRate;  // what the injected probe measures for HEVC
    int setting;      // the codec the settings file asks for
    bool hevcListed;
    int preferred;  // what Automatic stands for
    int effective;  // the codec a session then uses
};
}  // namespace

class VideoHelperCodecRules : public ::testing::TestWithParam<CodecRule> {};

TEST_P(VideoHelperCodecRules, HevcIsListedOnlyWhereItKeepsUpAndAnUnlistedSettingIsAutomatic) {
    const auto& rule = GetParam();
    using VideoCodec = VideoHelper::VideoCodec;
    int probes = 0;
    RealTimeCodecs::SetProbe([&](uint32_t type) {
        EXPECT_EQ(type, VideoCodecTypeHEVC) << "H.264 is listed without a test";
        probes++;
        return rule.hevcRate;
    });
    VideoHelper helper(std::make_shared<FakeDisplaySystem>());
    auto codecs = helper.GetSupportedHardwareVideoCodecs();
    helper.GetSupportedHardwareVideoCodecs();
    EXPECT_EQ(probes, 1) << "measured once per process";
    RealTimeCodecs::SetProbe(nullptr);

    std::vector<VideoCodec> expected{VideoCodec::Automatic, VideoCodec::H264};
    if (rule.hevcListed) expected.push_back(VideoCodec::HEVC);
    EXPECT_EQ(codecs, expected);
    auto preferred = VideoHelper::PreferredFrom(codecs);
    EXPECT_EQ(static_cast<int>(preferred), rule.preferred);
    auto setting = VideoHelper::ListedSetting(static_cast<VideoCodec>(rule.setting), codecs);
    auto effective = setting == VideoCodec::Automatic ? preferred : setting;
    EXPECT_EQ(static_cast<int>(effective), rule.effective);
}

// Codecs: 0 Automatic, 1 H.264, 2 HEVC, 3 one this program has no encoder for.
INSTANTIATE_TEST_SUITE_P(Table, VideoHelperCodecRules,
                         ::testing::Values(CodecRule{0, 0, false, 1, 1}, CodecRule{0, 2, false, 1, 1},
                                           CodecRule{50, 0, false, 1, 1}, CodecRule{50, 2, false, 1, 1},
                                           CodecRule{50, 1, false, 1, 1}, CodecRule{89.9, 0, false, 1, 1},
                                           CodecRule{90, 0, true, 2, 2}, CodecRule{90, 1, true, 2, 1},
                                           CodecRule{200, 2, true, 2, 2}, CodecRule{200, 3, true, 2, 2},
                                           CodecRule{50, 3, false, 1, 1}));

TEST(VideoHelperCodecs, TheRealProbeMeasuresOnceAndKeepsItsAnswerInTheDataFolder) {
    // A folder of its own: the program's data folder is shared with every other run on this machine.
    auto folder = std::filesystem::temp_directory_path() / ("halyard-probe-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    RealTimeCodecs::SetCachePath((folder / "encoder-rates.txt").string());
    RealTimeCodecs::SetProbe(nullptr);
    VideoHelper helper(std::make_shared<FakeDisplaySystem>());
    auto codecs = helper.GetSupportedHardwareVideoCodecs();
    ASSERT_GE(codecs.size(), 2u);
    EXPECT_EQ(codecs[0], VideoHelper::VideoCodec::Automatic);
    EXPECT_EQ(codecs[1], VideoHelper::VideoCodec::H264);
    std::ifstream cache(RealTimeCodecs::CachePath());
    std::string line;
    ASSERT_TRUE(std::getline(cache, line)) << "the measurement is kept";
    EXPECT_EQ(line.rfind("HEVC\t" + RealTimeCodecs::CacheKey(VideoCodecTypeHEVC) + "\t", 0), 0u) << line;
    bool hevc = codecs.size() == 3;
    double kept = std::stod(line.substr(line.rfind('\t') + 1));
    EXPECT_GT(kept, 0) << "libx265 encodes";
    EXPECT_EQ(hevc, kept >= RealTimeCodecs::RequiredRate);

    // A later start reads the kept answer instead of measuring: a changed one shows through.
    {
        std::ofstream rewrite(RealTimeCodecs::CachePath(), std::ios::trunc);
        rewrite << "HEVC\t" << RealTimeCodecs::CacheKey(VideoCodecTypeHEVC) << "\t" << (hevc ? 1 : 500) << "\n";
    }
    RealTimeCodecs::SetProbe(nullptr);  // forgets what this process knew
    auto again = helper.GetSupportedHardwareVideoCodecs();
    EXPECT_EQ(again.size() == 3, !hevc);
    // A kept answer for another encoder build or machine is not used.
    {
        std::ofstream rewrite(RealTimeCodecs::CachePath(), std::ios::trunc);
        rewrite << "HEVC\tlibx265.so.1 lavc 1 other machine x1\t500\ngarbage\n";
    }
    RealTimeCodecs::SetProbe(nullptr);
    EXPECT_EQ(helper.GetSupportedHardwareVideoCodecs().size() == 3, hevc);
    RealTimeCodecs::SetProbe(nullptr);
    RealTimeCodecs::SetCachePath({});
    std::filesystem::remove_all(folder);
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
