// Settings kept equal between two messaging clients over a real loopback connection with the
// AES chunk stream: the streamer's end and a headset's end.
#include "SyncSettings.h"

#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Networking/NetMessagingClient.h>
#include <Halyard/Networking/Socket.h>
#include <Halyard/Networking/Testing/FreePort.h>

#include <gtest/gtest.h>

#include <WaitUntil.h>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

using namespace Halyard;
using namespace Halyard::Networking;
using Halyard::Networking::Testing::FreePort;
using HalyardTest::SyncSettings;
using namespace std::chrono_literals;

namespace {

NetClientTimings Timings() {
    NetClientTimings t;
    t.PeerAttemptTimeoutMs = 5000;
    t.SendTimeoutMs = 5000;
    return t;
}

// Messages one client received, by type, with their payload text.
class Inbox {
public:
    explicit Inbox(NetMessagingClient& client)
        : _subscription(client.Message.Subscribe([this](NetMessagingClient&, NetMessage& m) {
              std::lock_guard lock(_mutex);
              auto p = m.Payload();
              _messages.emplace_back(m.Type(), std::string(p.begin(), p.end()));
              _changed.notify_all();
          })) {}
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return _messages.size() >= count; });
    }
    std::vector<std::pair<MessageType, std::string>> All() {
        std::lock_guard lock(_mutex);
        return _messages;
    }
    size_t Count(MessageType type) {
        std::lock_guard lock(_mutex);
        return size_t(std::count_if(_messages.begin(), _messages.end(), [&](auto& m) { return m.first == type; }));
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::pair<MessageType, std::string>> _messages;
    Core::Subscription _subscription;
};

using Halyard::Testing::WaitUntil;

// A quiet period long enough for a message that was going to come to have come.
void Settle() { std::this_thread::sleep_for(200ms); }

class SettingsSync : public ::testing::Test {
protected:
    void SetUp() override {
        _streamerPort = FreePort();
        _headsetPort = FreePort();
        _streamer = std::make_shared<NetMessagingClient>(IPEndPoint(IPAddress::Any(), _streamerPort), Timings());
        _headset = std::make_shared<NetMessagingClient>(IPEndPoint(IPAddress::Any(), _headsetPort), Timings());
        _aes =
            std::make_shared<Interfaces::AesCryptoProvider>(std::vector<uint8_t>(32, 5), std::vector<uint8_t>(16, 6));
    }
    void TearDown() override {
        // Handlers may still run on the receive loops: detach the objects, then let the clients'
        // destructors wait for their loops, all before any subscriber is destroyed.
        _owner.InitializeAsClient(nullptr);
        _mirror.InitializeAsClient(nullptr);
        _streamer->Dispose();
        _headset->Dispose();
        _streamer.reset();
        _headset.reset();
    }

    Inbox& StreamerInbox() { return _streamerInbox ? *_streamerInbox : _streamerInbox.emplace(*_streamer); }
    Inbox& HeadsetInbox() { return _headsetInbox ? *_headsetInbox : _headsetInbox.emplace(*_headset); }

    void Connect() {
        auto listen = _streamer->ConnectToLocalPeerAsync(_aes, IPAddress::Any(), {}, _streamerPort, true);
        auto dial =
            _headset->ConnectToLocalPeerAsync(_aes, IPAddress::Any(), {IPAddress::Loopback()}, _streamerPort, true);
        ASSERT_TRUE(listen.Wait(10s));
        listen.Get();
        ASSERT_TRUE(dial.Wait(10s));
        dial.Get();
        // Each client's receive loop starts by itself on the connected status.
    }

    void Disconnect() {
        _headset->Disconnect();
        _streamer->Disconnect();
        ASSERT_TRUE(WaitUntil([&] { return _streamer->Status() == ConnectionStatus::Disconnected; }));
    }

    // Sends a raw settings message from the headset's end.
    void SendFromHeadset(MessageType type, const std::string& json) {
        auto m = NetMessage::CreateOutgoing(type, int32_t(json.size()));
        m->Writer().Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
        NetMessage::SendTo(std::move(m), *_headset);
    }

    // Declared first, destroyed last.
    SyncSettings _owner, _mirror;
    int _streamerPort = 0, _headsetPort = 0;
    std::shared_ptr<NetMessagingClient> _streamer, _headset;
    std::optional<Inbox> _streamerInbox, _headsetInbox;
    std::shared_ptr<Interfaces::AesCryptoProvider> _aes;
};

TEST_F(SettingsSync, ServerSendsWholeObjectOnEveryConnectionAndMirrorFollows) {
    auto &owner = _owner, &mirror = _mirror;
    owner.InitializeAsServer(_streamer);
    mirror.InitializeAsClient(_headset);
    EXPECT_TRUE(owner.IsInitialized());
    EXPECT_FALSE(mirror.IsInitialized());
    owner.Volume = 9;  // not connected: not sent, caught up by the whole object
    auto& headsetInbox = HeadsetInbox();

    Connect();
    ASSERT_TRUE(headsetInbox.WaitFor(1));
    auto first = headsetInbox.All().front();
    EXPECT_EQ(first.first, MessageType::StreamerSettingsReload);
    EXPECT_EQ(first.second, "{\"Volume\":9}");  // compact, defaults left out
    ASSERT_TRUE(WaitUntil([&] { return mirror.IsInitialized(); }));
    EXPECT_EQ(mirror.Volume.Get(), 9);

    Disconnect();
    // The flag drops first and the defaults follow on the receive loop's thread.
    EXPECT_TRUE(WaitUntil([&] { return !mirror.IsInitialized() && mirror.Volume.Get() == 5; }));
    owner.Label = "b";
    Connect();
    ASSERT_TRUE(headsetInbox.WaitFor(2));
    EXPECT_EQ(headsetInbox.Count(MessageType::StreamerSettingsReload), 2u);
    ASSERT_TRUE(WaitUntil([&] { return mirror.IsInitialized() && mirror.Label.Get() == "b"; }));
    EXPECT_EQ(mirror.Volume.Get(), 9);
}

TEST_F(SettingsSync, OnePropertyChangesTravelBothWaysWithoutEcho) {
    auto &owner = _owner, &mirror = _mirror;
    owner.InitializeAsServer(_streamer);
    mirror.InitializeAsClient(_headset);
    auto &streamerInbox = StreamerInbox(), &headsetInbox = HeadsetInbox();
    Connect();
    ASSERT_TRUE(WaitUntil([&] { return mirror.IsInitialized(); }));

    owner.Label = "from streamer";
    ASSERT_TRUE(WaitUntil([&] { return mirror.Label.Get() == "from streamer"; }));
    mirror.Flag = true;
    ASSERT_TRUE(WaitUntil([&] { return owner.Flag.Get(); }));
    owner.Volume = 5;  // unchanged value: no notification, nothing sent
    owner.Volume = 6;
    owner.Volume = 5;  // back to the default: still sent, with its member
    ASSERT_TRUE(headsetInbox.WaitFor(4));
    Settle();

    auto toHeadset = headsetInbox.All();
    ASSERT_EQ(toHeadset.size(), 4u);
    EXPECT_EQ(toHeadset[1], std::make_pair(MessageType::StreamerSettingsPropertyChange,
                                           std::string("{\"Label\":\"from streamer\"}")));
    EXPECT_EQ(toHeadset[3], std::make_pair(MessageType::StreamerSettingsPropertyChange, std::string("{\"Volume\":5}")));
    // The streamer heard the headset's one change and nothing else: applying it sent nothing back.
    auto toStreamer = streamerInbox.All();
    ASSERT_EQ(toStreamer.size(), 1u);
    EXPECT_EQ(toStreamer[0],
              std::make_pair(MessageType::StreamerSettingsPropertyChange, std::string("{\"Flag\":true}")));
    EXPECT_EQ(mirror.Volume.Get(), 5);
}

TEST_F(SettingsSync, MirrorAppliesWholeAndSingleMessagesFromAPlainPeer) {
    auto& mirror = _mirror;
    mirror.InitializeAsClient(_streamer);
    auto& headsetInbox = HeadsetInbox();
    Connect();

    // A one-property message before any whole object: applied, but not initialised, so local
    // changes are not sent.
    SendFromHeadset(MessageType::StreamerSettingsPropertyChange, "{\"Volume\":7}");
    ASSERT_TRUE(WaitUntil([&] { return mirror.Volume.Get() == 7; }));
    EXPECT_FALSE(mirror.IsInitialized());
    mirror.Label = "local";
    Settle();
    EXPECT_TRUE(headsetInbox.All().empty());

    // A whole object with one member: every other property back at its default.
    SendFromHeadset(MessageType::StreamerSettingsReload, "{\"Flag\":true}");
    ASSERT_TRUE(WaitUntil([&] { return mirror.IsInitialized(); }));
    EXPECT_TRUE(mirror.Flag.Get());
    EXPECT_EQ(mirror.Volume.Get(), 5);
    EXPECT_EQ(mirror.Label.Get(), "a");
    // Other types are none of its business.
    SendFromHeadset(MessageType::UserSettingsReload, "{\"Volume\":1}");
    Settle();
    EXPECT_EQ(mirror.Volume.Get(), 5);
    EXPECT_TRUE(headsetInbox.All().empty());
}

TEST_F(SettingsSync, DisconnectResetsTheMirrorOnce) {
    auto& mirror = _mirror;
    mirror.InitializeAsClient(_streamer);
    Connect();
    SendFromHeadset(MessageType::StreamerSettingsReload, "{\"Volume\":8,\"Label\":\"x\"}");
    ASSERT_TRUE(WaitUntil([&] { return mirror.IsInitialized(); }));
    std::map<std::string, int> notifications;
    std::mutex mutex;
    auto watch = mirror.PropertyChanged.Subscribe([&](Core::BindableBase*, const Core::PropertyChangedEventArgs& e) {
        std::lock_guard lock(mutex);
        ++notifications[e.PropertyName];
    });
    Disconnect();
    // The flag drops first and the defaults follow on the receive loop's thread.
    ASSERT_TRUE(
        WaitUntil([&] { return !mirror.IsInitialized() && mirror.Volume.Get() == 5 && mirror.Label.Get() == "a"; }));
    _streamer->Disconnect();  // a second Disconnected status: nothing more happens
    Settle();
    std::lock_guard lock(mutex);
    EXPECT_EQ(notifications["IsInitialized"], 1);
    EXPECT_EQ(notifications["Volume"], 1);
    EXPECT_EQ(notifications["Label"], 1);
}

TEST_F(SettingsSync, MalformedPayloadDisconnectsAndLeavesTheObjectUsable) {
    auto& mirror = _mirror;
    mirror.InitializeAsClient(_streamer);
    Connect();
    SendFromHeadset(MessageType::StreamerSettingsReload, "{\"Volume\":");
    ASSERT_TRUE(WaitUntil([&] { return _streamer->Status() == ConnectionStatus::Disconnected; }));
    EXPECT_FALSE(mirror.IsInitialized());
    _headset->Disconnect();

    // After the failure the applying flag is clear again: a change after the next whole object is sent.
    auto& headsetInbox = HeadsetInbox();
    Connect();
    SendFromHeadset(MessageType::StreamerSettingsReload, "{}");
    ASSERT_TRUE(WaitUntil([&] { return mirror.IsInitialized(); }));
    mirror.Flag = true;
    ASSERT_TRUE(headsetInbox.WaitFor(1));
    EXPECT_EQ(headsetInbox.All()[0].second, "{\"Flag\":true}");

    // A value that does not fit its property also disconnects.
    SendFromHeadset(MessageType::StreamerSettingsPropertyChange, "{\"Volume\":\"loud\"}");
    ASSERT_TRUE(WaitUntil([&] { return _streamer->Status() == ConnectionStatus::Disconnected; }));
    EXPECT_EQ(mirror.Volume.Get(), 5);
}

TEST_F(SettingsSync, SendingOnADeadConnectionDisconnectsWithoutAnError) {
    Connect();
    _headset->ForceDisconnect();
    // The peer is gone: some send fails (or the connection test notices first); the caller never sees an error.
    EXPECT_TRUE(WaitUntil([&] {
        auto m = NetMessage::CreateOutgoing(MessageType::VideoList, 200000);
        m->Writer().Write(std::span<const uint8_t>(std::vector<uint8_t>(200000, 1)));
        EXPECT_NO_THROW(NetMessage::SendTo(std::move(m), *_streamer));
        return _streamer->Status() == ConnectionStatus::Disconnected;
    }));
}

}  // namespace
