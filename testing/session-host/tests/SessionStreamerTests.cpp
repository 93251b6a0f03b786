// What the session conducts around a connection: the streaming mode of the video library, display
// modes, speaker muting, display changes and the monitor switch, as the platform fakes record them.
#include "SessionTestSupport.h"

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
        second->Disconnect();
    });
}
