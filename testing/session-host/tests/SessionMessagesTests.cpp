// The session-level messages from a connected headset: update requests, failure reports, peer
// endpoints that only the rendezvous server may send, and types the streamer does not act on.
#include "SessionTestSupport.h"

#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Networking/NetMessagingClient.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Helpers/IUpdateHelper.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <condition_variable>
#include <mutex>

namespace {

using Networking::MessageType;
using Streamer::Common::Managers::ConnectionManager;

// An update service whose check waits until the test lets it finish.
class GatedUpdates final : public Streamer::Common::Helpers::IUpdateHelper {
public:
    Core::Reactive::Observable<Streamer::Common::Enums::UpdateMessageType> UpdateMessage() override {
        return _messages.AsObservable();
    }
    bool IsUpdateAvailable() const override { return Downloaded.load(); }
    Core::Task<> CheckForUpdates() override {
        ++Checks;
        return Core::Task<>::Run([this] {
            std::unique_lock lock(_mutex);
            _opened.wait_for(lock, 30s, [this] { return _open; });
        });
    }
    Core::Task<> ApplyUpdate() override {
        ++Applies;
        return Core::Task<>::CompletedTask();
    }
    void Open() {
        std::lock_guard lock(_mutex);
        _open = true;
        _opened.notify_all();
    }

    std::atomic<int> Checks{0}, Applies{0};
    std::atomic<bool> Downloaded{false};

private:
    Core::Reactive::Subject<Streamer::Common::Enums::UpdateMessageType> _messages;
    std::mutex _mutex;
    std::condition_variable _opened;
    bool _open = false;
};

size_t CountOf(const std::vector<int>& types, MessageType type) {
    return static_cast<size_t>(std::count(types.begin(), types.end(), static_cast<int>(type)));
}

void SendFromHeadset(Testing::HeadsetEmulator::HeadsetEmulator& headset, MessageType type,
                     const std::function<void(Networking::NetworkBinaryWriter&)>& payload) {
    auto message = Networking::NetMessage::CreateOutgoing(type);
    payload(message->Writer());
    Networking::NetMessage::SendTo(std::move(message), headset.Session().Messaging());
}

}  // namespace

// Repeated requests while a check runs join it: one check, one reply. A later request checks
// afresh; with an update already downloaded the reply is 6 and the update is applied, unchecked.
TEST(SessionMessagesTests, UpdateRequestsRunOneAtATimeAndADownloadedUpdateIsAppliedAtOnce) {
    RunIsolated([] {
        auto updates = std::make_shared<GatedUpdates>();
        Streamer::Common::AppServices::UpdateHelper = updates;
        Testing::SessionHost::SessionHost host(HostOptions());
        host.Start();
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
        auto headset = ConnectLocalHeadset();
        ASSERT_NE(headset, nullptr);
        ASSERT_TRUE(WaitUntil([] { return DynamicSettings::Default().IsConnected.Get(); }));

        auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(5000);
        spdlog::default_logger()->sinks().push_back(ring);
        auto joined = [&ring] {
            auto lines = ring->last_formatted();
            return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                return l.find("An update request joined the one already running") != std::string::npos;
            });
        };
        for (int i = 0; i < 3; ++i) headset->SendMessage(MessageType::UpdateRequest);
        ASSERT_TRUE(WaitUntil([&] { return updates->Checks.load() >= 1; }));
        EXPECT_TRUE(WaitUntil([&] { return joined() == 2 || updates->Checks.load() > 1; }));
        EXPECT_EQ(updates->Checks.load(), 1) << "requests checked in parallel";
        updates->Open();
        ASSERT_TRUE(headset->WaitFor(
            [](const HeadsetStats& s) { return CountOf(s.MessageTypes, MessageType::UpdateNotAvailable) >= 1; }));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(CountOf(headset->Stats().MessageTypes, MessageType::UpdateNotAvailable), 1u);

        headset->SendMessage(MessageType::UpdateRequest);
        ASSERT_TRUE(headset->WaitFor(
            [](const HeadsetStats& s) { return CountOf(s.MessageTypes, MessageType::UpdateNotAvailable) >= 2; }));
        EXPECT_EQ(updates->Checks.load(), 2);

        updates->Downloaded = true;
        headset->SendMessage(MessageType::UpdateRequest);
        ASSERT_TRUE(headset->WaitFor(
            [](const HeadsetStats& s) { return CountOf(s.MessageTypes, MessageType::UpdateAvailable) >= 1; }));
        EXPECT_TRUE(WaitUntil([&] { return updates->Applies.load() == 1; }));
        EXPECT_EQ(updates->Checks.load(), 2);
        EXPECT_TRUE(DynamicSettings::Default().IsConnected.Get());
        headset->Disconnect();
    });
}

// During a session: a peer endpoint from the headset is not followed (only the rendezvous server
// may send one), a failure report is read and logged, a malformed one and unknown types change
// nothing, and neither a second Initialize nor a second server connection disturbs the session.
TEST(SessionMessagesTests, MessagesTheStreamerDoesNotActOnLeaveTheSessionAlone) {
    RunIsolated([] {
        auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(5000);
        spdlog::default_logger()->sinks().push_back(ring);
        spdlog::default_logger()->set_level(spdlog::level::debug);
        auto logged = [&ring](const std::string& text) {
            auto lines = ring->last_formatted();
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        Testing::SessionHost::SessionHost host(HostOptions());
        host.Start();
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
        auto headset = ConnectLocalHeadset();
        ASSERT_NE(headset, nullptr);
        ASSERT_TRUE(WaitUntil([] { return DynamicSettings::Default().IsConnected.Get(); }));
        // The connection's own attempt has ended (registry left, discovery stopped) before counting.
        ASSERT_TRUE(WaitUntil([] { return ConnectionManager::PeerAttemptsEnded() >= 1; }));
        auto messaging = ConnectionManager::MessagingClient();
        int registrations = ConnectionManager::RegistrationCount();
        auto discovery = Streamer::Common::Managers::DiscoveryManager::Generation();
        int attempts = ConnectionManager::PeerAttemptsEnded();

        SendFromHeadset(*headset, MessageType::PeerInfo, [](Networking::NetworkBinaryWriter& w) {
            w.Write(uint8_t{4});
            for (uint8_t octet : {1, 0, 0, 127}) w.Write(octet);  // 127.0.0.1, last octet first
            w.Write(int32_t{9});
            w.Write(false);
        });
        SendFromHeadset(*headset, MessageType::MobileException, [](Networking::NetworkBinaryWriter& w) {
            w.Write("the headset's renderer stopped");
            w.Write("at Renderer.Draw()");
        });
        SendFromHeadset(*headset, MessageType::MobileException, [](Networking::NetworkBinaryWriter&) {});
        for (int type : {2, 7, 99}) headset->SendMessage(static_cast<MessageType>(type));
        EXPECT_TRUE(WaitUntil([&] { return logged("Dropped a message of type 1 on the peer connection") == 1; }));
        EXPECT_TRUE(WaitUntil([&] { return logged("the headset's renderer stopped") == 1; }));
        EXPECT_TRUE(WaitUntil([&] { return logged("A session message could not be handled") == 1; }));

        ConnectionManager::Initialize();
        ConnectionManager::ConnectToServerAsync().Wait();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(ConnectionManager::MessagingClient(), messaging) << "a second Initialize made new clients";
        EXPECT_EQ(ConnectionManager::RegistrationCount(), registrations);
        EXPECT_EQ(Streamer::Common::Managers::DiscoveryManager::Generation(), discovery) << "discovery restarted";
        EXPECT_EQ(ConnectionManager::PeerAttemptsEnded(), attempts) << "a peer connection was attempted";
        EXPECT_TRUE(DynamicSettings::Default().IsConnected.Get());
        EXPECT_EQ(ConnectionManager::Status(), Networking::ConnectionStatus::ConnectedToPeer);
        auto frames = headset->Stats().Frames;
        EXPECT_TRUE(headset->WaitFor([&](const HeadsetStats& s) { return s.Frames > frames + 3; }))
            << "streaming stopped";

        // The handlers were subscribed once: one tear-down.
        host.Log->Clear();
        headset->DropChannel(HeadsetChannel::Messaging);
        ASSERT_TRUE(host.Log->WaitForCount("StopStream", 1, 20s));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(host.Log->Count("SetIcon(0)"), 1u);
        EXPECT_EQ(host.Log->Count("EndSession"), 1u);
        headset->Disconnect();
    });
}
