// The codec start-up prefers, decided from the encoder list the codec probe gives.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <Halyard/Networking/VideoCodec.h>
#include <Halyard/Platform/AV/FormatDescription.h>
#include <Halyard/Platform/AV/RealTimeCodecs.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>

#include "AppDelegate.h"

using namespace Halyard::Mac::Streamer;
using Halyard::Networking::VideoCodec;
using Halyard::Platform::AV::RealTimeCodecs;
using Halyard::Streamer::Common::AppServices;
namespace fs = std::filesystem;

namespace {

struct CodecCase {
    const char* name;
    double hevcRate;  // what the probe measures for HEVC
    VideoCodec setting;
    VideoCodec preferred;
    VideoCodec keptSetting;  // a codec this machine does not list becomes Automatic
};
inline void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class PreferredCodecAtStartup : public ::testing::TestWithParam<CodecCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/halyard-codec-startup.XXXXXX";
        _home = mkdtemp(pattern);
        setenv("HOME", _home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (_home / "config").c_str(), 1);
        Halyard::Streamer::Common::Settings::StreamerSettings::SetSettingsFolder(_home / "settings");
    }
    void TearDown() override {
        RealTimeCodecs::SetProbe(nullptr);
        std::error_code ignored;
        fs::remove_all(_home, ignored);
    }
    fs::path _home;
};

}  // namespace

TEST_P(PreferredCodecAtStartup, FollowsTheEncoderList) {
    const auto& c = GetParam();
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        if (std::getenv("HALYARD_REQUIRE_SERVICES")) FAIL() << "test services are missing";
        GTEST_SKIP() << "needs the test display, audio server and secret service";
    }
    int probes = 0;
    RealTimeCodecs::SetProbe([&](uint32_t type) {
        ++probes;
        return type == Halyard::Platform::AV::VideoCodecTypeHEVC ? c.hevcRate : 500.0;
    });
    auto& settings = Halyard::Streamer::Common::Settings::StreamerSettings::Default();
    settings.PreferredCodec = c.setting;

    auto delegate = std::make_shared<AppDelegate>();
    delegate->Install();
    delegate->DidFinishLaunching();
    ASSERT_NE(delegate->Application(), nullptr);
    EXPECT_GE(probes, 1) << "the encoder list comes from the probe";
    EXPECT_EQ(AppServices::PreferredCodec, c.preferred);
    EXPECT_EQ(settings.PreferredCodec.Get(), c.keptSetting);
}

INSTANTIATE_TEST_SUITE_P(
    Probe, PreferredCodecAtStartup,
    ::testing::Values(
        CodecCase{"SlowHevcKeepsH264", 20, VideoCodec::Automatic, VideoCodec::H264, VideoCodec::Automatic},
        CodecCase{"SlowHevcSettingIsAutomatic", 20, VideoCodec::HEVC, VideoCodec::H264, VideoCodec::Automatic},
        CodecCase{"FastHevcIsPreferred", 200, VideoCodec::Automatic, VideoCodec::HEVC, VideoCodec::Automatic},
        CodecCase{"FastHevcKeepsAnH264Setting", 200, VideoCodec::H264, VideoCodec::HEVC, VideoCodec::H264}),
    [](const auto& info) { return std::string(info.param.name); });
