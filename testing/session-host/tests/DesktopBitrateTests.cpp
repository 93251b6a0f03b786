// The headset's measured bandwidth reaches the encoder: a busy desktop, captured and encoded for
// real, is streamed within the desktop bitrate the session derives from the headset's report.
#include "BusyScreen.h"
#include "SessionTestSupport.h"

namespace {

struct Frame {
    int64_t captured = 0;  // capture clock, ns
    int64_t bits = 0;
};

// The most bits of frames captured within any one second.
int64_t MostBitsInASecond(const std::vector<Frame>& frames) {
    int64_t most = 0, bits = 0;
    size_t first = 0;
    for (size_t last = 0; last < frames.size(); ++last) {
        bits += frames[last].bits;
        while (frames[last].captured - frames[first].captured >= 1'000'000'000) bits -= frames[first++].bits;
        most = std::max(most, bits);
    }
    return most;
}

}  // namespace

TEST(DesktopBitrateTests, AHeadsetThatReportsItsBandwidthGetsAStreamWithinIt) {
    if (!std::getenv("DISPLAY")) {
        if (std::getenv("HALYARD_REQUIRE_SERVICES")) FAIL() << "DISPLAY is not set";
        GTEST_SKIP() << "needs the test display";
    }
    RunIsolated([] {
        Halyard::Testing::BusyScreen busy(960, 540);
        ASSERT_TRUE(busy.Ok());
        auto options = HostOptions();
        options.RealPlatform = true;
        options.StreamAudio = false;
        Testing::SessionHost::SessionHost host(options);
        host.Start();
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));

        // A headset of the smallest kind (1280x720, 2 to 5 Mbit/s) on a 2 Mbit/s link.
        constexpr int64_t Bandwidth = 2'000'000;
        auto headsetOptions = HeadsetOptions();
        headsetOptions.HmdType = 0;
        headsetOptions.ReportedBandwidth = static_cast<int32_t>(Bandwidth);
        headsetOptions.CheckPatterns = false;
        std::mutex mutex;
        std::vector<Frame> frames;
        std::atomic<int64_t> reportedAt{0};
        headsetOptions.VideoPacketReceived = [&](const Headset::VideoPacket& packet) {
            if (packet.Type != Networking::VideoPacketType::Frame) return;
            auto metadata = packet.As<Networking::FrameMetadataV2>();
            std::lock_guard lock(mutex);
            frames.push_back({metadata.Timestamp, static_cast<int64_t>(packet.Data.size()) * 8});
        };
        auto headset = ConnectLocalHeadset(headsetOptions);
        ASSERT_NE(headset, nullptr) << "discovery got no answer";
        auto& mobile = Mobile::Shared::SharedMobileSettings::Default();
        ASSERT_TRUE(WaitUntil([&] { return mobile.DesktopBitrate.Get() == Bandwidth; }, 20s));
        // The capture clock is the monotonic clock, as steady_clock is here.
        reportedAt =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        // Four seconds of frames captured after the report reached the session.
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return !frames.empty() && frames.back().captured - reportedAt > 4'000'000'000;
            },
            60s))
            << headset->Summary();
        headset->Disconnect();

        std::lock_guard lock(mutex);
        ASSERT_FALSE(frames.empty());
        std::vector<Frame> after;
        // The encoder takes the new limit at the next frame: allow a few frames for it.
        for (const auto& f : frames)
            if (f.captured > reportedAt + 100'000'000) after.push_back(f);
        ASSERT_GT(after.size(), 60u) << headset->Summary();
        int64_t most = MostBitsInASecond(after);
        EXPECT_LE(most, Bandwidth * 11 / 10) << after.size() << " frames";
        EXPECT_GT(most, Bandwidth / 4) << "the picture was not busy enough to show the limit";
    });
}
