// The whole system on one machine: the program, started as a process on the test display with the
// test audio server and secret service, is found by an emulated headset on the local route, which
// decodes the real captured desktop and sends input back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <thread>
#include <vector>

#include <Halyard/Core/Process.h>

#include "MonitorRecorder.h"
#include "ProgramLogExcerpt.h"
#include "ProgramTest.h"

using namespace Halyard::Core;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Halyard::Testing::FindLoudest;
using Halyard::Testing::MonitorRecorder;

namespace {

bool ServicesPresent() {
    return std::getenv("DISPLAY") && std::getenv("PULSE_SERVER") && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

class WholeSystem : public Halyard::Testing::ProgramTest {
protected:
    void SetUp() override {
        if (!ServicesPresent()) {
            if (std::getenv("HALYARD_REQUIRE_SERVICES")) FAIL() << "test services are missing";
            GTEST_SKIP() << "needs the test display, audio server and secret service";
        }
        char pattern[] = "/tmp/halyard-e2e.XXXXXX";
        _home = mkdtemp(pattern);
        _environment = {{"HOME", _home.string()},
                        {"XDG_CONFIG_HOME", (_home / "config").string()},
                        {"QT_QPA_PLATFORM", "xcb"},
                        {"QT_QUICK_BACKEND", "software"}};
        SaveAudio();
    }
    void TearDown() override {
        if (_streamer) {
            // Give the streamer the moment it needs to restore the audio devices after the
            // headset left, then end it; whatever it left behind is put back below.
            std::this_thread::sleep_for(2s);
            if (HasFailure()) {
                _streamer->Kill();
                _streamer->WaitForExit();
                std::cout << "the program's log:\n"
                          << Halyard::Testing::ProgramLogExcerpt(_streamer->ReadToEnd() + _streamer->ReadErrorToEnd())
                          << std::endl;
            }
            _streamer->Dispose();
        }
        RestoreAudio();
        // The display is shared too: take the painted background away again.
        Run("xsetroot", {"-solid", "black"}, 10s);
        std::error_code ignored;
        if (!_home.empty()) fs::remove_all(_home, ignored);
    }

    void StartStreamer() { _streamer = Start(HALYARD_STREAMER_EXE); }

    fs::path _home;
    std::shared_ptr<Process> _streamer;
};

std::pair<int, int> PointerPosition() {
    ProcessStartInfo info;
    info.FileName = "xdotool";
    info.Arguments = {"getmouselocation"};
    auto result = Process::Run(info, 10s);
    std::smatch m;
    std::regex pattern("x:(\\d+) y:(\\d+)");
    if (!std::regex_search(result.Output, m, pattern)) return {-1, -1};
    return {std::stoi(m[1]), std::stoi(m[2])};
}

}  // namespace

TEST_F(WholeSystem, TheHeadsetSeesTheDesktopAndMovesThePointer) {
    // A colour the decoded picture must show, away from where the main window opens.
    ASSERT_EQ(Run("xsetroot", {"-solid", "#20c040"}).ExitCode, 0);
    ASSERT_EQ(Run("xdotool", {"mousemove", "5", "5"}).ExitCode, 0);
    auto stored = Run(HALYARD_STORE_ACCOUNT_EXE, {"E2E.Account"});
    ASSERT_EQ(stored.ExitCode, 0) << stored.Output << stored.Error;

    StartStreamer();
    std::this_thread::sleep_for(2s);
    ASSERT_FALSE(_streamer->HasExited()) << _streamer->ReadErrorToEnd();

    // The first monitor is 1920x1080 and the headset's desktop limit 1280x720: (1000, 600) in the
    // picture is (1500, 900) on the display, clear of the main window.
    // The headset's microphone is played on the microphone playback device.
    MonitorRecorder microphone("mic_play.monitor");
    ASSERT_TRUE(microphone.Error().empty()) << microphone.Error();
    auto viewer = Run(HALYARD_VIEWER_EXE, {"--account", "e2e.account", "--seconds", "6", "--sample", "1000,600",
                                            "--pointer", "700,500", "--mic-tone", "--png",
                                            (fs::path(HALYARD_BINARY_DIR) / "e2e-frame.png").string()},
                      120s);
    auto heard = microphone.Stop();
    ASSERT_EQ(viewer.ExitCode, 0) << viewer.Output << viewer.Error;
    // A 440 Hz tone of amplitude 8000 (RMS about 5660) crosses zero 880 times a second.
    auto loudest = FindLoudest(heard);
    EXPECT_GT(loudest.Rms, 3000) << heard.size() << " samples heard\n" << viewer.Output;
    EXPECT_NEAR(loudest.CrossingsPerSecond, 880, 90);

    std::smatch m;
    std::regex colour("colour at 1000,600: (\\d+) (\\d+) (\\d+)");
    ASSERT_TRUE(std::regex_search(viewer.Output, m, colour)) << viewer.Output;
    int r = std::stoi(m[1]), g = std::stoi(m[2]), b = std::stoi(m[3]);
    // 0x20c040 after 4:2:0 encoding: allow for the limited-range conversion and rounding.
    EXPECT_NEAR(r, 0x20, 40) << viewer.Output;
    EXPECT_NEAR(g, 0xc0, 40) << viewer.Output;
    EXPECT_NEAR(b, 0x40, 40) << viewer.Output;

    // The last records may still be on their way through a slow (sanitized) streamer.
    auto position = PointerPosition();
    for (int i = 0; i < 50 && (std::abs(position.first - 700) > 40 || std::abs(position.second - 500) > 40); ++i) {
        std::this_thread::sleep_for(100ms);
        position = PointerPosition();
    }
    EXPECT_NEAR(position.first, 700, 40);
    EXPECT_NEAR(position.second, 500, 40);

    EXPECT_FALSE(_streamer->HasExited()) << "the streamer ended during the session";
}
