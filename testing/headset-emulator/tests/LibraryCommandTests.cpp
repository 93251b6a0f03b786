// The headset emulator's library command against the program: the program runs as a process on the
// test display, audio server and secret service with a generated videos folder in its home; the
// command finds it on the local route and goes through the library as a headset would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <unistd.h>

#include <Halyard/Core/Process.h>
#include <Halyard/Networking/Testing/FreePort.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>

#include "PlatformServices.h"
#include "ProgramLogExcerpt.h"
#include "ProgramTest.h"

using namespace Halyard::Core;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Halyard::Mac::Streamer::PlatformServices;
using Halyard::Streamer::Common::AppServices;
using Halyard::Streamer::Common::Settings::StreamerSettings;

namespace {

bool ServicesPresent() {
    return std::getenv("DISPLAY") && std::getenv("PULSE_SERVER") && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

class LibraryCommand : public Halyard::Testing::ProgramTest {
protected:
    void SetUp() override {
        if (!ServicesPresent()) {
            if (std::getenv("HALYARD_REQUIRE_SERVICES")) FAIL() << "test services are missing";
            GTEST_SKIP() << "needs the test display, audio server and secret service";
        }
        char pattern[] = "/tmp/halyard-library-command.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        _home = pattern;
        _videos = _home / "Videos" / "Halyard";
        fs::create_directories(_videos / "sub");
        _environment = {{"HOME", _home.string()},
                        {"XDG_CONFIG_HOME", (_home / "config").string()},
                        {"QT_QPA_PLATFORM", "xcb"},
                        {"QT_QUICK_BACKEND", "software"}};
        SaveAudio();

        // A short clip that plays as stored, a file of another kind and a folder.
        auto made = Run(std::string(HALYARD_BINARY_DIR) + "/bin/ffmpeg",
                        {"-hide_banner",
                         "-loglevel",
                         "error",
                         "-y",
                         "-f",
                         "lavfi",
                         "-i",
                         "testsrc2=size=320x240:rate=30",
                         "-f",
                         "lavfi",
                         "-i",
                         "sine=frequency=440:sample_rate=48000",
                         "-t",
                         "4",
                         "-c:v",
                         "libx264",
                         "-preset",
                         "ultrafast",
                         "-pix_fmt",
                         "yuv420p",
                         "-g",
                         "15",
                         "-c:a",
                         "aac",
                         "-ac",
                         "2",
                         "-movflags",
                         "+faststart",
                         (_videos / "clip.mp4").string()},
                        60s);
        ASSERT_EQ(made.ExitCode, 0) << made.Error;
        std::ofstream(_videos / "notes.txt") << "not a video";
        StoreAccount();
    }

    void TearDown() override {
        if (_streamer) {
            // Ended only once it has given the audio devices back after the headset left.
            EXPECT_TRUE(_streamer->HasExited() || Halyard::Testing::WaitUntil([&] { return AudioGivenBack(); }, 30s))
                << "the program kept the audio devices after the headset left";
            _streamer->Kill();
            _streamer->WaitForExit();
            if (HasFailure()) {
                // What the program said about it.
                std::cout << "the program's log:\n"
                          << Halyard::Testing::ProgramLogExcerpt(_streamer->ReadToEnd() + _streamer->ReadErrorToEnd())
                          << std::endl;
            }
            _streamer->Dispose();
        }
        RestoreAudio();
        std::error_code ignored;
        if (!_home.empty()) fs::remove_all(_home, ignored);
    }

    // As the settings page would: the program's settings object, secret store and identity, with
    // this test's home as the program will see it.
    void StoreAccount() {
        ::setenv("HOME", _home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (_home / "config").c_str(), 1);
        AppServices::System = PlatformServices::CreateSystemHelper();
        AppServices::SecurityHelper = PlatformServices::CreateSecurityHelper();
        AppServices::ProtectedDataHelper = PlatformServices::CreateProtectedDataHelper();
        auto& settings = StreamerSettings::Default();
        ASSERT_FALSE(settings.SecretStoreUnavailable());
        settings.OculusID = Account();
        settings.Save();
    }

    static std::string Account() { return "Library.Account." + std::to_string(::getpid()); }
    static std::string HeadsetAccount() { return "library.account." + std::to_string(::getpid()); }

    void StartStreamer() { _streamer = Start(HALYARD_STREAMER_EXE); }

    // The headset command with its own ports, so it never shares one with another test's peer. A
    // command that does not end in time is killed and reported with what it printed.
    Process::Result RunHeadset(std::vector<std::string> arguments) {
        using Halyard::Networking::Testing::FreePort;
        ProcessStartInfo info;
        info.FileName = HALYARD_HEADSET_EXE;
        info.Arguments = {"library", "--account", HeadsetAccount(), "--local-ports",
                          std::to_string(FreePort()) + "," + std::to_string(FreePort()) + "," +
                              std::to_string(FreePort()) + "," + std::to_string(FreePort())};
        info.Arguments.insert(info.Arguments.end(), arguments.begin(), arguments.end());
        info.Environment = _environment;
        auto process = Process::Start(info);
        Process::Result result;
        if (!process->WaitForExit(240s)) {
            process->Kill();
            process->WaitForExit();
            ADD_FAILURE() << "the headset command did not end in time";
            result.ExitCode = -1;
        } else {
            result.ExitCode = process->ExitCode();
        }
        result.Output = process->ReadToEnd();
        result.Error = process->ReadErrorToEnd();
        process->Dispose();
        return result;
    }

    fs::path _home, _videos;
    std::shared_ptr<Process> _streamer;
};

TEST_F(LibraryCommand, GoesThroughTheLibraryOfTheRunningProgram) {
    StartStreamer();
    ASSERT_TRUE(WaitForWindow(*_streamer)) << "the program did not start: " << _streamer->ReadErrorToEnd();

    auto clip = (_videos / "clip.mp4").string();
    auto run = RunHeadset({"--play", "clip.mp4", "--compare", clip, "--timeout-seconds", "30"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output << run.Error;
    const auto& out = run.Output;
    // The listing: the clip and the folder, not the text file.
    EXPECT_NE(out.find("2 entries, 1 folders"), std::string::npos) << out;
    EXPECT_EQ(out.find("notes.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("[folder] sub"), std::string::npos) << out;
    EXPECT_NE(out.find("thumbnails: 1 of 1 files, 1 JPEG images"), std::string::npos) << out;
    EXPECT_NE(out.find("playing clip.mp4: codec 1, 320x240 @ 30 fps,"), std::string::npos) << out;
    EXPECT_NE(out.find("1 audio tracks [und, 2 ch, stream 1]"), std::string::npos) << out;
    EXPECT_NE(out.find("seek to "), std::string::npos) << out;
    EXPECT_NE(out.find("the desktop is back"), std::string::npos) << out;
    EXPECT_NE(out.find("downloaded clip.mp4: " + std::to_string(fs::file_size(clip)) + " bytes (as stored, equal to"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("a path outside the videos folder: refused"), std::string::npos) << out;
    EXPECT_NE(out.find("all checks passed"), std::string::npos) << out;

    // What the command reports as wrong makes it fail: a file that is not there plays nothing.
    auto missing = RunHeadset({"--play", "missing.mp4", "--download", "clip.mp4", "--timeout-seconds", "5"});
    EXPECT_EQ(missing.ExitCode, 1) << missing.Output << missing.Error;
    EXPECT_NE(missing.Output.find("playing missing.mp4 sent no video format"), std::string::npos)
        << missing.Output << missing.Error;

    EXPECT_FALSE(_streamer->HasExited()) << "the program ended during the session";
}

}  // namespace
