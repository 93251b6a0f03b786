// The whole system on one machine: the program, started as a process on the test display with the
// test audio server and secret service, is found by an emulated headset on the local route, which
// decodes the real captured desktop and sends input back. The program is ended as a user ends it,
// by SIGTERM or its Quit item, and must leave at once, cleanly, with the devices put back.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
        // A runtime folder of the test's own: the program's instance lock lives there, so copies
        // that other checkouts on this machine run do not count as this user's running copy.
        fs::create_directories(_home / "runtime");
        fs::permissions(_home / "runtime", fs::perms::owner_all);
        _environment = {{"HOME", _home.string()},
                        {"XDG_CONFIG_HOME", (_home / "config").string()},
                        {"XDG_RUNTIME_DIR", (_home / "runtime").string()},
                        {"QT_QPA_PLATFORM", "xcb"},
                        {"QT_QUICK_BACKEND", "software"}};
        SaveAudio();
        // Defaults that are not the streaming devices, so that a session's switch and its undoing
        // show.
        Run("pactl", {"set-default-sink", "mic_play"}, 10s);
        Run("pactl", {"set-default-source", "mic_play.monitor"}, 10s);
        _screenBefore = ScreenSize();
    }
    void TearDown() override {
        if (_streamer) {
            // A case that failed before the program was ended: whatever it left behind is put
            // back below.
            if (!_streamer->HasExited()) {
                _streamer->Kill();
                _streamer->WaitForExit();
                std::cout << "the program's log:\n"
                          << Halyard::Testing::ProgramLogExcerpt(_streamer->ReadToEnd() + _streamer->ReadErrorToEnd())
                          << std::endl;
            }
            _outputSubscription.Dispose();
            _errorSubscription.Dispose();
            _streamer->Dispose();
        }
        RestoreAudio();
        // The display is shared too: take the painted background away again.
        Run("xsetroot", {"-solid", "black"}, 10s);
        std::error_code ignored;
        if (!_home.empty()) fs::remove_all(_home, ignored);
    }

    void StartStreamer() {
        _streamer = Start(HALYARD_STREAMER_EXE);
        auto count = [this](const std::string& line) {
            if (line.find("LeakSanitizer") != std::string::npos || line.find("AddressSanitizer") != std::string::npos)
                _sanitizerLines++;
        };
        _outputSubscription = _streamer->OutputLineReceived().Subscribe(count);
        _errorSubscription = _streamer->ErrorLineReceived().Subscribe(count);
    }

    enum class Quit { Signal, Menu };

    // Ends the program as a user does and expects it gone within a few seconds, with status 0 and
    // no report from the sanitizers.
    void QuitAndExpectCleanExit(Quit how) {
        ASSERT_FALSE(_streamer->HasExited()) << "the streamer ended before it was asked to";
        if (how == Quit::Signal) {
            ASSERT_EQ(::kill(_streamer->Id(), SIGTERM), 0);
        } else {
            // The Quit item's key, typed into the main window as a user would.
            auto found = Run("xdotool",
                             {"search", "--sync", "--limit", "1", "--pid", std::to_string(_streamer->Id()), "--name",
                              "^Halyard Streamer$"},
                             20s);
            auto window = Trim(found.Output);
            ASSERT_FALSE(window.empty()) << "no main window: " << found.Error;
            Run("xdotool", {"windowfocus", "--sync", window}, 10s);
            ASSERT_EQ(Run("xdotool", {"key", "ctrl+q"}, 10s).ExitCode, 0);
        }
        // A few seconds, with room for a sanitized build on a busy machine.
        ASSERT_TRUE(_streamer->WaitForExit(15s)) << "the streamer did not end";
        EXPECT_EQ(_streamer->ExitCode(), 0);
        EXPECT_EQ(_sanitizerLines.load(), 0) << "the sanitizers reported at the end";
        if (HasFailure())
            std::cout << "the program's log:\n"
                      << Halyard::Testing::ProgramLogExcerpt(_streamer->ReadToEnd() + _streamer->ReadErrorToEnd())
                      << std::endl;
    }

    std::string DefaultDevice(const char* kind) const { return Trim(Run("pactl", {kind}, 10s).Output); }

    // The screen's current size, as xrandr reports it ("3840 x 1080").
    std::string ScreenSize() const {
        auto current = Run("xrandr", {"--current"}, 10s).Output;
        std::smatch m;
        std::regex pattern("current (\\d+ x \\d+)");
        return std::regex_search(current, m, pattern) ? m[1].str() : std::string();
    }

    fs::path _home;
    std::shared_ptr<Process> _streamer;
    std::atomic<int> _sanitizerLines{0};
    Subscription _outputSubscription, _errorSubscription;
    std::string _screenBefore;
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
    ASSERT_TRUE(WaitForWindow(*_streamer)) << "the program did not start: " << _streamer->ReadErrorToEnd();

    // The first monitor is 1920x1080 and the headset's desktop limit 1280x720: (1000, 600) in the
    // picture is (1500, 900) on the display, clear of the main window.
    // The headset's microphone is played on the microphone playback device.
    MonitorRecorder microphone("mic_play.monitor");
    ASSERT_TRUE(microphone.Error().empty()) << microphone.Error();
    auto viewer = Run(HALYARD_VIEWER_EXE,
                      {"--account", "e2e.account", "--seconds", "6", "--sample", "1000,600", "--pointer", "700,500",
                       "--mic-tone", "--png", (fs::path(HALYARD_BINARY_DIR) / "e2e-frame.png").string()},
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
    std::pair<int, int> position;
    Halyard::Testing::WaitUntil(
        [&] {
            position = PointerPosition();
            return std::abs(position.first - 700) <= 40 && std::abs(position.second - 500) <= 40;
        },
        10s, [] { std::this_thread::sleep_for(100ms); });
    EXPECT_NEAR(position.first, 700, 40);
    EXPECT_NEAR(position.second, 500, 40);

    EXPECT_FALSE(_streamer->HasExited()) << "the streamer ended during the session";

    // The headset has left: the devices are back, and the program ends cleanly.
    Halyard::Testing::WaitUntil([&] { return DefaultDevice("get-default-sink") == "mic_play"; }, 20s,
                                [] { std::this_thread::sleep_for(100ms); });
    EXPECT_EQ(DefaultDevice("get-default-sink"), "mic_play");
    QuitAndExpectCleanExit(Quit::Signal);
}

// The kernel's name of a process: start-up renames it after its main thread.
std::string ProcessName(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// One copy per user: a second start, once the first is up, ends at once and leaves the first be.
TEST_F(WholeSystem, ASecondCopyEndsAndTheFirstStays) {
    StartStreamer();
    bool up = false;
    for (int i = 0; i < 600 && !up && !_streamer->HasExited(); ++i) {
        up = ProcessName(_streamer->Id()) == "Halyard.Main";
        if (!up) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(up) << "the first copy did not start";

    auto second = Start(HALYARD_STREAMER_EXE);
    ASSERT_TRUE(second->WaitForExit(60s)) << "two copies run";
    EXPECT_EQ(second->TerminationSignal(), SIGKILL) << "the second copy ends itself";
    second->Dispose();
    QuitAndExpectCleanExit(Quit::Signal);
}

// Quitting while a headset streams: the session ends through its own tear-down, so the display
// mode the headset asked for and the default audio devices are put back before the program ends.
class WholeSystemQuit : public WholeSystem, public ::testing::WithParamInterface<const char*> {};

TEST_P(WholeSystemQuit, DuringASessionPutsTheDisplayAndAudioDevicesBack) {
    auto stored = Run(HALYARD_STORE_ACCOUNT_EXE, {"E2E.Account"});
    ASSERT_EQ(stored.ExitCode, 0) << stored.Output << stored.Error;
    StartStreamer();

    ProcessStartInfo info;
    info.FileName = HALYARD_VIEWER_EXE;
    info.Arguments = {"--account", "e2e.account", "--seconds", "60", "--no-decode", "--optimal-resolution"};
    info.Environment = _environment;
    auto viewer = Process::Start(info);
    // The session is up once the streaming devices are the defaults and the display mode changed.
    bool streaming = false;
    Halyard::Testing::WaitUntil(
        [&] {
            streaming = DefaultDevice("get-default-sink") == "stream_out" &&
                        DefaultDevice("get-default-source") == "hs_mic" && ScreenSize() != _screenBefore;
            return streaming || viewer->HasExited();
        },
        90s, [] { std::this_thread::sleep_for(100ms); });
    EXPECT_TRUE(streaming) << "no session: " << viewer->ReadToEnd() << viewer->ReadErrorToEnd();

    QuitAndExpectCleanExit(std::string(GetParam()) == "Menu" ? Quit::Menu : Quit::Signal);
    EXPECT_EQ(DefaultDevice("get-default-sink"), "mic_play");
    EXPECT_EQ(DefaultDevice("get-default-source"), "mic_play.monitor");
    EXPECT_EQ(ScreenSize(), _screenBefore);
    viewer->Dispose();
}

INSTANTIATE_TEST_SUITE_P(Ways, WholeSystemQuit, ::testing::Values("Signal", "Menu"),
                         [](const auto& info) { return std::string(info.param); });
