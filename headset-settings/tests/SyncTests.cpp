// The three shared settings objects on a real messaging channel: the streamer's end is a
// NetMessagingClient with the objects attached in their roles; the headset's end sends and reads
// raw settings messages over the AES chunk stream on loopback.
#include <Halyard/Core/Json.h>
#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Mobile/Shared/SharedMobileSettings.h>
#include <Halyard/Mobile/Shared/SharedStreamerSettings.h>
#include <Halyard/Mobile/Shared/SharedUserSettings.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Networking/NetMessagingClient.h>
#include <Halyard/Networking/Testing/FreePort.h>

#include <gtest/gtest.h>

#include <WaitUntil.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace Halyard;
using namespace Halyard::Networking;
using namespace Halyard::Mobile::Shared;
using Halyard::Networking::Testing::FreePort;
using namespace std::chrono_literals;

namespace {

NetClientTimings Timings() {
    NetClientTimings t;
    t.PeerAttemptTimeoutMs = 5000;
    t.SendTimeoutMs = 5000;
    return t;
}

class Inbox {
public:
    explicit Inbox(NetMessagingClient& client)
        : _subscription(client.Message.Subscribe([this](NetMessagingClient&, NetMessage& m) {
              std::lock_guard lock(_mutex);
              auto p = m.Payload();
              _messages.emplace_back(m.Type(), std::string(p.begin(), p.end()));
              _changed.notify_all();
          })) {}
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return _messages.size() >= count; });
    }
    std::vector<std::pair<MessageType, std::string>> All() {
        std::lock_guard lock(_mutex);
        return _messages;
    }
    void Clear() {
        std::lock_guard lock(_mutex);
        _messages.clear();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::pair<MessageType, std::string>> _messages;
    Core::Subscription _subscription;
};

using Halyard::Testing::WaitUntil;

// Long enough for a message that was going to come to have come.
void Settle() { std::this_thread::sleep_for(200ms); }

class SharedSettingsSync : public ::testing::Test {
protected:
    SharedUserSettings& user = SharedUserSettings::Default();
    SharedMobileSettings& mobile = SharedMobileSettings::Default();
    SharedStreamerSettings& streamer = SharedStreamerSettings::Default();

    void SetUp() override {
        Core::Json::CompactSerializer().Populate("{}", user);
        Core::Json::CompactSerializer().Populate("{}", mobile);
        _streamerPort = FreePort();
        _streamerClient = std::make_shared<NetMessagingClient>(IPEndPoint(IPAddress::Any(), _streamerPort), Timings());
        _headsetClient = std::make_shared<NetMessagingClient>(IPEndPoint(IPAddress::Any(), FreePort()), Timings());
        _aes =
            std::make_shared<Interfaces::AesCryptoProvider>(std::vector<uint8_t>(32, 7), std::vector<uint8_t>(16, 3));
        // As the session attaches them: the streamer owns its object, mirrors the other two.
        user.InitializeAsClient(_streamerClient);
        mobile.InitializeAsClient(_streamerClient);
        streamer.InitializeAsServer(_streamerClient);
        _headsetInbox = std::make_unique<Inbox>(*_headsetClient);
    }
    void TearDown() override {
        _headsetInbox.reset();
        _headsetClient->Dispose();
        _streamerClient->Dispose();
        ASSERT_TRUE(WaitUntil([&] { return !user.IsInitialized() && !mobile.IsInitialized(); }));
        streamer.StreamingSource = StreamingSource::Desktop;
        streamer.CanSwitchMonitor = false;
    }

    void Connect() {
        auto listen = _streamerClient->ConnectToLocalPeerAsync(_aes, IPAddress::Any(), {}, _streamerPort, true);
        auto dial = _headsetClient->ConnectToLocalPeerAsync(_aes, IPAddress::Any(), {IPAddress::Loopback()},
                                                            _streamerPort, true);
        ASSERT_TRUE(listen.Wait(10s));
        listen.Get();
        ASSERT_TRUE(dial.Wait(10s));
        dial.Get();
    }

    void Send(MessageType type, const std::string& json) {
        auto m = NetMessage::CreateOutgoing(type, static_cast<int32_t>(json.size()));
        m->Writer().Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
        NetMessage::SendTo(std::move(m), *_headsetClient);
    }

    // The headset's usual opening: user settings, then device settings with the probe result.
    void HeadsetReports(const std::string& userJson, const std::string& mobileJson) {
        Send(MessageType::UserSettingsReload, userJson);
        Send(MessageType::MobileSettingsReload, mobileJson);
        ASSERT_TRUE(WaitUntil([&] { return user.IsInitialized() && mobile.IsInitialized(); }));
    }

    std::vector<std::pair<MessageType, std::string>> Received() { return _headsetInbox->All(); }

    int _streamerPort = 0;
    std::shared_ptr<NetMessagingClient> _streamerClient, _headsetClient;
    std::shared_ptr<Interfaces::AesCryptoProvider> _aes;
    std::unique_ptr<Inbox> _headsetInbox;
};

}  // namespace

TEST_F(SharedSettingsSync, WholeObjectsFromTheHeadsetDeriveTheBitrates) {
    streamer.CanSwitchMonitor = true;  // before the connection: travels in the whole object
    Connect();
    ASSERT_TRUE(_headsetInbox->WaitFor(1));
    EXPECT_EQ(std::make_pair(MessageType::StreamerSettingsReload, std::string(R"({"CanSwitchMonitor":true})")),
              Received().front());

    auto pending = mobile.GetMeasuredBandwidthAsync();
    HeadsetReports(R"({"DesktopBitrateLimit":0.5,"VRBitrateLimit":0.5,"VRFramerate":90})",
                   R"({"HmdType":259,"IPD":0.064,"MeasuredBandwidth":30000000,"UseFrameMetadataV2":true})");
    ASSERT_TRUE(WaitUntil([&] { return mobile.DesktopBitrate.Get() == 22000000; }));
    EXPECT_EQ(55000000, mobile.VRBitrate.Get());
    EXPECT_EQ(90, mobile.VRFramerate());
    EXPECT_TRUE(mobile.UseFrameMetadataV2.Get());
    EXPECT_EQ(0.064f, mobile.IPD.Get());
    ASSERT_TRUE(pending.Wait(10s));
    EXPECT_EQ(30000000, pending.Get());

    // A one-property limit change recomputes the desktop bitrate, capped by the bandwidth.
    Send(MessageType::UserSettingsPropertyChange, R"({"DesktopBitrateLimit":1.0})");
    ASSERT_TRUE(WaitUntil([&] { return mobile.DesktopBitrate.Get() == 30000000; }));
    // A second whole object with only some members: the others go back to their defaults, and
    // the derived values follow the new bandwidth.
    Send(MessageType::MobileSettingsReload, R"({"HmdType":320,"MeasuredBandwidth":900000000})");
    // The members are applied one by one: wait for the last of them, not the first.
    WaitUntil([&] {
        return mobile.MeasuredBandwidth.Get() == 900000000 && mobile.IPD.Get() == 0.0635f &&
               !mobile.UseFrameMetadataV2.Get() && mobile.VRBitrate.Get() == 80000000;
    });
    ASSERT_EQ(900000000, mobile.MeasuredBandwidth.Get());
    EXPECT_EQ(0.0635f, mobile.IPD.Get());
    EXPECT_FALSE(mobile.UseFrameMetadataV2.Get());
    EXPECT_EQ(60000000, mobile.DesktopBitrate.Get());
    EXPECT_EQ(80000000, mobile.VRBitrate.Get());  // 900 Mbit/s x 2.4 saturates instead of wrapping negative
    Settle();
    // Nothing the headset sent came back.
    EXPECT_EQ(1u, Received().size());
}

TEST_F(SharedSettingsSync, LocalChangesTravelAsOnePropertyMessages) {
    Connect();
    HeadsetReports(R"({"Gamma":1.5})", R"({"HmdType":0})");
    ASSERT_TRUE(_headsetInbox->WaitFor(1));
    _headsetInbox->Clear();

    streamer.StreamingSource = StreamingSource::VideoFile;
    streamer.StreamingSource = StreamingSource::VideoFile;  // unchanged: nothing
    streamer.AutoAdjustBitrate = true;                      // never sent
    mobile.IsVideoPaused = true;                            // the video library's change
    streamer.StreamingSource = StreamingSource::Desktop;    // back to the default: still sent
    ASSERT_TRUE(_headsetInbox->WaitFor(3));
    Settle();
    std::vector<std::pair<MessageType, std::string>> expected{
        {MessageType::StreamerSettingsPropertyChange, R"({"StreamingSource":2})"},
        {MessageType::MobileSettingsPropertyChange, R"({"IsVideoPaused":true})"},
        {MessageType::StreamerSettingsPropertyChange, R"({"StreamingSource":0})"},
    };
    EXPECT_EQ(expected, Received());
    streamer.AutoAdjustBitrate = false;
}

TEST_F(SharedSettingsSync, DisconnectionResetsTheMirrorsAndReconnectionResendsTheStreamerObject) {
    Connect();
    HeadsetReports(R"({"UseOptimalResolution":true,"VRBitrateLimit":0.25})",
                   R"({"HmdType":259,"MeasuredBandwidth":30000000})");
    streamer.CanSwitchMonitor = true;
    int userResets = 0;
    auto counter = user.UseOptimalResolutionChanged.Subscribe([&](auto*, const auto&) { ++userResets; });

    _headsetClient->Disconnect();
    _streamerClient->Disconnect();
    // The flag drops first, then the defaults come back.
    ASSERT_TRUE(WaitUntil([&] {
        return !user.IsInitialized() && !mobile.IsInitialized() && !user.UseOptimalResolution.Get() &&
               user.VRBitrateLimit.Get() == 0.0f && mobile.HmdType.Get() == -1 && mobile.MeasuredBandwidth.Get() == 0;
    }));
    EXPECT_FALSE(user.UseOptimalResolution.Get());
    EXPECT_EQ(0.0f, user.VRBitrateLimit.Get());
    EXPECT_EQ(-1, mobile.HmdType.Get());
    EXPECT_EQ(0, mobile.MeasuredBandwidth.Get());
    EXPECT_EQ(1, userResets);
    EXPECT_TRUE(streamer.CanSwitchMonitor.Get());  // the streamer's own values stay

    // The next session waits for a fresh measurement. The bandwidth reads 0 a moment before the
    // fresh pending measurement replaces the completed one, so wait for the replacement.
    std::optional<Core::Task<std::int32_t>> fresh;
    ASSERT_TRUE(WaitUntil([&] {
        auto t = mobile.GetMeasuredBandwidthAsync();
        if (t.Wait(20ms)) return false;
        fresh = t;
        return true;
    }));
    auto pending = *fresh;
    EXPECT_FALSE(pending.Wait(50ms));
    _headsetInbox->Clear();
    Connect();
    ASSERT_TRUE(_headsetInbox->WaitFor(1));
    EXPECT_EQ(std::make_pair(MessageType::StreamerSettingsReload, std::string(R"({"CanSwitchMonitor":true})")),
              Received().front());
    Send(MessageType::MobileSettingsPropertyChange, R"({"MeasuredBandwidth":25000000})");
    ASSERT_TRUE(pending.Wait(10s));
    EXPECT_EQ(25000000, pending.Get());
    EXPECT_FALSE(mobile.IsInitialized());  // a one-property message alone does not initialise
}

TEST_F(SharedSettingsSync, MemberOrderOfTheFirstWholeObjectDoesNotMatter) {
    Connect();
    // The bandwidth comes before the headset type in this text; the first whole object of a
    // connection still ends with bitrates derived from the type it carries.
    HeadsetReports(R"({"VRBitrateLimit":0.5,"DesktopBitrateLimit":0.5})",
                   R"({"MeasuredBandwidth":30000000,"HmdType":259})");
    EXPECT_TRUE(WaitUntil([&] { return mobile.DesktopBitrate.Get() == 22000000; }, 2s)) << mobile.DesktopBitrate.Get();
    EXPECT_TRUE(WaitUntil([&] { return mobile.VRBitrate.Get() == 55000000; }, 2s)) << mobile.VRBitrate.Get();
    // Later, a type change alone still leaves the bitrates as they are.
    Send(MessageType::MobileSettingsPropertyChange, R"({"HmdType":0})");
    ASSERT_TRUE(WaitUntil([&] { return mobile.HmdType.Get() == 0; }));
    EXPECT_EQ(22000000, mobile.DesktopBitrate.Get());
}
