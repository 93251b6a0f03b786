// What the session conducts around a connection: the streaming mode of the video library, display
// modes, speaker muting, display changes and the monitor switch, as the platform fakes record them.
#include "SessionTestSupport.h"

#include <Halyard/Mobile/Shared/SharedUserSettings.h>
#include <Halyard/Networking/NetAudioClient.h>
#include <Halyard/Networking/NetDataClient.h>

namespace {

using Networking::StreamingSource;

size_t CountFrom(const std::vector<std::string>& calls, const std::string& call, size_t from = 0) {
    return static_cast<size_t>(
        std::count(calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())), calls.end(), call));
}

size_t CountPrefix(const std::vector<std::string>& calls, const std::string& prefix) {
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// What the video library does when the headset plays a file.
void PlayFile() {
    Mobile::Shared::SharedStreamerSettings::Default().StreamingSource.Set(StreamingSource::VideoFile);
    DynamicSettings::Default().StreamingMode.Set(StreamingSource::VideoFile);
}

}  // namespace

// The headset goes while a file plays. Nothing is switched or captured while nobody is connected,
// and in the next session the first file again stops the desktop capture and gives the devices back.
TEST(SessionStreamerTests, AFilePlayedAgainAfterAReconnectionStopsTheDesktopCapture) {
    RunIsolated([] {
        Testing::SessionHost::SessionHost host(HostOptions());
        host.Start();
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
        auto first = ConnectLocalHeadset();
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(first->WaitFor([](const HeadsetStats& s) { return s.Frames >= 3; })) << first->Summary();
        PlayFile();
        ASSERT_TRUE(host.Capture->Last()->IsDisposed());

        host.Log->Clear();
        first->DropChannel(HeadsetChannel::Messaging);
        ASSERT_TRUE(host.Log->WaitForCount("StopStream", 1, 20s));
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s)) << "no new registration";
        first->Disconnect();
        EXPECT_EQ(DynamicSettings::Default().StreamingMode.Get(), StreamingSource::Desktop);
        auto whileAway = host.Log->Calls();
        EXPECT_EQ(CountPrefix(whileAway, "SetStreamingAudioDevice("), 0u) << ::testing::PrintToString(whileAway);
        EXPECT_EQ(CountPrefix(whileAway, "SetCaptureSession("), 0u) << ::testing::PrintToString(whileAway);

        auto second = ConnectLocalHeadset();
        ASSERT_NE(second, nullptr);
        ASSERT_TRUE(WaitUntil([] { return DynamicSettings::Default().IsConnected.Get(); }));
        ASSERT_TRUE(second->WaitFor([](const HeadsetStats& s) { return s.Frames >= 3; })) << second->Summary();
        auto desktop = host.Capture->Last();
        ASSERT_FALSE(desktop->IsDisposed());
        size_t before = host.Log->Calls().size();
        PlayFile();
        EXPECT_TRUE(WaitUntil([&] { return desktop->IsDisposed(); }, 5s)) << "the desktop is still captured";
        auto calls = host.Log->Calls();
        EXPECT_EQ(CountFrom(calls, "RestoreAudioDevice(Speaker)", before), 1u) << ::testing::PrintToString(calls);
        EXPECT_EQ(CountFrom(calls, "RestoreAudioDevice(Microphone)", before), 1u);

        // Back on the desktop: the devices are the streaming ones again, the microphone playback
        // starts afresh, and a new capture announces its format before its frames.
        int formats = static_cast<int>(second->Stats().Formats.size());
        before = host.Log->Calls().size();
        Mobile::Shared::SharedStreamerSettings::Default().StreamingSource.Set(StreamingSource::Desktop);
        DynamicSettings::Default().StreamingMode.Set(StreamingSource::Desktop);
        ASSERT_TRUE(
            second->WaitFor([&](const HeadsetStats& s) { return static_cast<int>(s.Formats.size()) > formats; }));
        EXPECT_EQ(second->Stats().Formats.back().Source, 0);
        calls = host.Log->Calls();
        auto speaker = IndexOf(calls, "SetStreamingAudioDevice(Speaker)", before);
        auto microphone = IndexOf(calls, "SetStreamingAudioDevice(Microphone)", before);
        auto stop = IndexOf(calls, "StopStream", before);
        auto start = IndexOf(calls, "StartStream", before);
        size_t made = std::string::npos;
        for (size_t i = before; i < calls.size() && made == std::string::npos; ++i)
            if (calls[i].rfind("SetCaptureSession(", 0) == 0) made = i;
        ASSERT_NE(made, std::string::npos) << ::testing::PrintToString(calls);
        EXPECT_LT(speaker, microphone);
        EXPECT_LT(stop, start);
        EXPECT_LT(microphone, made);
        EXPECT_TRUE(second->WaitFor([](const HeadsetStats& s) { return s.Frames >= 3; }));
        second->Disconnect();
    });
}

// The headset's resolution choice and frame rate drive the display mode while it is connected, the
// speaker mute follows the user's setting at any time, and a streamer that locks on disconnection
// locks only after the devices are back and the microphone stopped.
TEST(SessionStreamerTests, DisplayModeMuteAndLockFollowTheirSettings) {
    RunIsolated([] {
        Testing::SessionHost::SessionHost host(HostOptions());
        host.Start();
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
        auto& user = Mobile::Shared::SharedUserSettings::Default();
        auto& mobile = Mobile::Shared::SharedMobileSettings::Default();
        auto& settings = StreamerSettings::Default();
        user.UseOptimalResolution.Set(true);  // not connected: no display mode yet
        settings.MuteSpeakers.Set(true);      // applied at any time
        EXPECT_EQ(host.Log->Count("BeginSession"), 0u);
        EXPECT_EQ(host.Log->Count("SetMuteState(Speaker,1)"), 1u);
        user.UseOptimalResolution.Set(false);

        auto headset = ConnectLocalHeadset();
        ASSERT_NE(headset, nullptr);
        ASSERT_TRUE(headset->WaitFor([](const HeadsetStats& s) { return s.Frames >= 3; })) << headset->Summary();
        user.UseOptimalResolution.Set(false);  // the headset's own choice may have arrived meanwhile
        host.Log->Clear();
        struct Step {
            const char* name;
            std::function<void()> change;
            size_t begins, ends;  // counts after the step
        };
        const Step steps[] = {
            {"optimal resolution on", [&] { user.UseOptimalResolution.Set(true); }, 1, 0},
            {"new desktop frame rate",
             [&] { mobile.DesktopFramerate.Set(mobile.DesktopFramerate.Get() == 72 ? 60 : 72); }, 2, 0},
            {"optimal resolution off", [&] { user.UseOptimalResolution.Set(false); }, 2, 1},
            {"frame rate without optimal resolution",
             [&] { mobile.DesktopFramerate.Set(mobile.DesktopFramerate.Get() == 72 ? 60 : 72); }, 2, 1},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            step.change();
            EXPECT_EQ(host.Log->Count("BeginSession"), step.begins);
            EXPECT_EQ(host.Log->Count("EndSession"), step.ends);
        }
        settings.MuteSpeakers.Set(false);
        EXPECT_EQ(host.Log->Count("SetMuteState(Speaker,0)"), 1u);

        settings.LockComputer.Set(true);
        host.Log->Clear();
        headset->DropChannel(HeadsetChannel::Data);
        ASSERT_TRUE(host.Log->WaitForCount("LockAccount", 1, 20s));
        auto calls = host.Log->Calls();
        auto speaker = IndexOf(calls, "RestoreAudioDevice(Speaker)");
        auto microphone = IndexOf(calls, "RestoreAudioDevice(Microphone)");
        auto stop = IndexOf(calls, "StopStream");
        auto lock = IndexOf(calls, "LockAccount");
        ASSERT_NE(stop, std::string::npos) << ::testing::PrintToString(calls);
        EXPECT_LT(speaker, microphone);
        EXPECT_LT(microphone, stop);
        EXPECT_LT(stop, lock);
        EXPECT_EQ(host.Log->Count("LockAccount"), 1u);
        settings.LockComputer.Set(false);
        headset->Disconnect();
    });
}

// A display change stops the capture at once and replaces it once, 200 ms after the last change of a
// burst; each announcement tells the headset whether it can switch displays.
TEST(SessionStreamerTests, ADisplayChangeStopsTheCaptureAndRefreshesOnceAfterTheBurst) {
    RunIsolated([] {
        Testing::SessionHost::SessionHost host(HostOptions());
        host.Video->SetMonitors(Fakes::FakeVideoHelper::TwoMonitors(), false);
        host.Start();
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
        auto headset = ConnectLocalHeadset();
        ASSERT_NE(headset, nullptr);
        ASSERT_TRUE(headset->WaitFor([](const HeadsetStats& s) { return s.Frames >= 3; })) << headset->Summary();
        auto& shared = Mobile::Shared::SharedStreamerSettings::Default();
        EXPECT_TRUE(shared.CanSwitchMonitor.Get());
        auto capturing = host.Capture->Last();
        int formats = static_cast<int>(headset->Stats().Formats.size());

        host.Log->Clear();
        auto one = std::vector{Fakes::FakeVideoHelper::Monitor("L", 0, 1920, 1080)};
        std::chrono::steady_clock::time_point lastChange;
        for (int i = 0; i < 3; ++i) {
            if (i > 0) std::this_thread::sleep_for(50ms);
            host.Video->SetMonitors(one, true);
            lastChange = std::chrono::steady_clock::now();
        }
        EXPECT_GE(host.Log->Count("StopCapture#" + std::to_string(capturing->Id())), 1u);
        ASSERT_TRUE(host.Log->WaitForCount("StartCapture#", 1, 10s));
        auto refreshed = std::chrono::steady_clock::now();
        EXPECT_GE(refreshed - lastChange, 150ms) << "refreshed before the burst had settled";
        std::this_thread::sleep_for(600ms);
        auto calls = host.Log->Calls();
        size_t made = 0;
        for (const auto& c : calls) made += c.rfind("SetCaptureSession(", 0) == 0 ? 1 : 0;
        EXPECT_EQ(made, 1u) << ::testing::PrintToString(calls);
        EXPECT_FALSE(shared.CanSwitchMonitor.Get());
        EXPECT_TRUE(
            headset->WaitFor([&](const HeadsetStats& s) { return static_cast<int>(s.Formats.size()) > formats; }));
        headset->Disconnect();
    });
}

// The microphone thread moves samples only once 320 bytes wait, losing none; disposing the threads'
// owner ends both (the input thread after the read it is blocked in) and leaves the channels up.
TEST(SessionStreamerTests, MicrophoneThresholdAndTheInputThreadsEndingWithTheirOwner) {
    RunIsolated([] {
        using Streamer::Common::Managers::ConnectionManager;
        using Streamer::Common::Managers::StreamerManager;
        Testing::SessionHost::SessionHost host(HostOptions());
        host.Start();
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
        auto headset = ConnectLocalHeadset();
        ASSERT_NE(headset, nullptr);
        ASSERT_TRUE(WaitUntil([] { return DynamicSettings::Default().IsConnected.Get(); }));
        ASSERT_TRUE(WaitUntil(
            [] { return StreamerManager::InputThreadRunning() && StreamerManager::MicrophoneThreadRunning(); }));

        headset->SendMicrophoneSample(std::vector<uint8_t>(100, 1));  // 104 bytes with its length
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(host.Microphone->SampleCount(), 0u) << "streamed below the threshold";
        headset->SendMicrophoneSample(std::vector<uint8_t>(640, 2));
        ASSERT_TRUE(WaitUntil([&] { return host.Microphone->SampleCount() >= 2; }));
        auto samples = host.Microphone->Samples();
        ASSERT_EQ(samples.size(), 2u);
        EXPECT_EQ(samples[0], std::vector<uint8_t>(100, 1));
        EXPECT_EQ(samples[1], std::vector<uint8_t>(640, 2));

        // The session's own tear-down without a channel closing: only the threads' owner goes.
        host.Mouse->Log->Clear();
        DynamicSettings::Default().IsConnected.Set(false);
        EXPECT_TRUE(WaitUntil([] { return !StreamerManager::MicrophoneThreadRunning(); }, 5s));
        Mobile::Shared::FrameData record{};
        record.Mouse.IsActive = 1;
        record.Mouse.X = 300;
        record.Mouse.Y = 300;
        headset->SendFrameData(record);  // ends the read the input thread waits in
        EXPECT_TRUE(WaitUntil([] { return !StreamerManager::InputThreadRunning(); }, 5s));
        EXPECT_EQ(host.Mouse->Log->Count(), 0u) << "a record was handled after the owner was disposed";
        EXPECT_EQ(ConnectionManager::DataClient()->Status(), Networking::ConnectionStatus::ConnectedToPeer);
        EXPECT_EQ(ConnectionManager::AudioClient()->Status(), Networking::ConnectionStatus::ConnectedToPeer);
        headset->Disconnect();
    });
}
