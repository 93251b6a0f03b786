// Both sides through the rendezvous stand-in: four channels punch from their own ports and carry
// AES traffic both ways.
#include "ChannelPair.h"

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetAudioClient.h>
#include <Halyard/Networking/NetDataClient.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Networking/NetMessagingClient.h>
#include <Halyard/Networking/NetVideoClient.h>
#include <Halyard/Networking/SocketException.h>
#include <Halyard/Testing/Headset/HeadsetSession.h>
#include <Halyard/Testing/Rendezvous/RendezvousServer.h>

#include <gtest/gtest.h>

#include <future>
#include <set>

using namespace Halyard::Networking;
using namespace Halyard::Networking::Testing;
using namespace Halyard::Testing;
using namespace Halyard::Core;
using namespace std::chrono_literals;

namespace {

// Gives the 16 bytes 0x40 to 0x4F. The fixture registers this identifier, and both sides have to
// present the same one for the server to pair them.
std::vector<uint8_t> ConnectionId() {
    std::vector<uint8_t> id(16);
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0x40 + i);
    return id;
}

Headset::ChannelPorts FreePorts() { return {FreePort(), FreePort(), FreePort(), FreePort()}; }

// The streamer's four channels, driven the way the session drives them.
struct Streamer {
    // The parameter hides the member of the same name, so each client is built from the parameter.
    // The body needs all four clients constructed, as it walks over pointers to them.
    explicit Streamer(Headset::ChannelPorts ports, NetClientTimings timings = FastTimings())
        : ports(ports),
          messaging(AnyOn(ports[0]), timings),
          data(AnyOn(ports[1]), timings),
          video(AnyOn(ports[2]), timings),
          audio(AnyOn(ports[3]), timings) {
        for (NetClient* c : Clients()) c->SetServerHost("127.0.0.1");
    }
    // The position in the array is the channel number, used to index the port arrays and to pick
    // the headset's matching channel. The pointers refer to this object's members and are valid
    // only while it lives.
    std::array<NetClient*, 4> Clients() { return {&messaging, &data, &video, &audio}; }

    // Server connection, then on the server's peer message every channel connects to the peer.
    void Register(const std::vector<uint8_t>& id, const std::shared_ptr<Halyard::Interfaces::AesCryptoProvider>& aes,
                  Headset::ChannelPorts serverPorts, bool dialPublic = true) {
        peerSubscription = messaging.Message.Subscribe([=, this](NetMessagingClient&, NetMessage& message) {
            if (message.Type() != MessageType::PeerInfo) return;
            auto endpoint = NetClient::ReadPeerInfo(message).PublicEP;
            std::optional<IPEndPoint> peer;
            if (dialPublic) peer = endpoint;
            connects.push_back(messaging.ConnectToPeerAsServerAsync(IPAddress::Any(), peer, aes, true));
            connects.push_back(
                data.ConnectToPeerAsServerAsync(id, aes, IPAddress::Any(), serverPorts[1], dialPublic, true));
            connects.push_back(
                video.ConnectToPeerAsServerAsync(id, aes, IPAddress::Any(), serverPorts[2], dialPublic, true));
            connects.push_back(
                audio.ConnectToPeerAsServerAsync(id, aes, IPAddress::Any(), serverPorts[3], dialPublic, true));
            peerInfoSeen = true;
        });
        messaging.ConnectToServerAsync(id, aes, serverPorts[0]).Get();
        ASSERT_EQ(ConnectionStatus::ConnectedToServer, messaging.Status());
        Forget(messaging.Start());
    }

    Headset::ChannelPorts ports;
    NetMessagingClient messaging;
    NetDataClient data;
    NetVideoClient video;
    NetAudioClient audio;
    // Declared after the clients, so it is destroyed before messaging, the client it is subscribed
    // to.
    Subscription peerSubscription;
    std::vector<Task<void>> connects;
    std::atomic<bool> peerInfoSeen{false};
};

class ServerRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        Rendezvous::RendezvousOptions options;
        options.BasePorts = FreePorts();
        options.Rotations = {0};
        server = std::make_unique<Rendezvous::RendezvousServer>(options);
        // The registration goes in before Start, so that no client can arrive before its
        // identifier is known.
        server->AddRegistration(ConnectionId(), TestAes());
        server->Start();
        for (int c = 0; c < 4; ++c) serverPorts[c] = server->PortFor(static_cast<Rendezvous::Channel>(c), 0);
    }
    std::unique_ptr<Rendezvous::RendezvousServer> server;
    Headset::ChannelPorts serverPorts{};
};

}  // namespace

TEST_F(ServerRouteTest, BothSidesPunchFromTheirOwnPortsAndCarryAesTrafficBothWays) {
    Streamer streamer(FreePorts());
    Headset::HeadsetSession headset(FreePorts(), FastTimings());
    streamer.Register(ConnectionId(), TestAes(), serverPorts);
    auto headsetConnect = headset.ConnectThroughServerAsync("127.0.0.1", serverPorts, ConnectionId(), TestAes());
    ASSERT_TRUE(headsetConnect.Wait(15000ms));
    headsetConnect.Get();
    ASSERT_TRUE(WaitUntil([&] { return streamer.peerInfoSeen.load(); }));
    for (auto& c : streamer.connects) {
        ASSERT_TRUE(c.Wait(15000ms));
        c.Get();
    }
    ASSERT_TRUE(server->WaitForPairings(4, 1000));

    // Every channel's connection runs between the two sides' own ports, and the server saw the
    // streamer's server connections leave from those ports too.
    auto clients = streamer.Clients();
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(ConnectionStatus::ConnectedToPeer, clients[c]->Status());
        EXPECT_EQ(streamer.ports[c], clients[c]->LocalEndPoint()->Port);
        auto& mine = headset.Channel(static_cast<Headset::HeadsetChannel>(c));
        EXPECT_EQ(headset.Channel(static_cast<Headset::HeadsetChannel>(c)).ConfiguredLocalEndPoint().Port,
                  mine.LocalEndPoint()->Port);
    }
    for (const auto& pairing : server->Pairings()) {
        int c = static_cast<int>(pairing.Channel);
        std::set<int> seen{pairing.First.Port, pairing.Second.Port};
        EXPECT_TRUE(seen.count(streamer.ports[c])) << "channel " << c;
    }

    // Messaging, both ways.
    std::promise<MessageType> atHeadset;
    auto headsetSub = headset.Messaging().Message.Subscribe(
        [&](NetMessagingClient&, NetMessage& m) { atHeadset.set_value(m.Type()); });
    NetMessage::SendTo(NetMessage::CreateOutgoing(MessageType::UpdateNotAvailable), streamer.messaging);
    EXPECT_EQ(MessageType::UpdateNotAvailable, atHeadset.get_future().get());
    std::promise<MessageType> atStreamer;
    auto streamerSub = streamer.messaging.Message.Subscribe(
        [&](NetMessagingClient&, NetMessage& m) { atStreamer.set_value(m.Type()); });
    NetMessage::SendTo(NetMessage::CreateOutgoing(MessageType::ForceKeyFrame), headset.Messaging());
    EXPECT_EQ(MessageType::ForceKeyFrame, atStreamer.get_future().get());

    // Data: the probe down, an input record up.
    streamer.data.SendBitrateData(1000);
    EXPECT_EQ(1000u, headset.ReadBitrateProbe().size());
    std::array<uint8_t, 296> record{};
    record[0] = 7;
    record[295] = 9;
    headset.SendFrameData(record);
    std::array<uint8_t, 296> got{};
    streamer.data.ReadFrameData(got);
    EXPECT_EQ(record, got);

    // Video down.
    std::vector<uint8_t> frame(5000, 0x5a);
    FrameMetadataV2 metadata(123, 1, StreamingSource::Desktop, 0, 0, 0, false);
    metadata.DataLength = static_cast<int32_t>(frame.size());
    headset.SetUseFrameMetadataV2(true);
    streamer.video.WriteFrame(metadata, frame.data());
    auto packet = headset.ReadVideo();
    EXPECT_EQ(frame, std::vector<uint8_t>(packet.Data.begin(), packet.Data.end()));

    // Audio both ways.
    std::vector<uint8_t> pcm(960, 3);
    streamer.audio.WriteSample(pcm.data(), 960);
    auto sound = headset.ReadAudio();
    EXPECT_EQ(pcm, std::vector<uint8_t>(sound.begin(), sound.end()));
    std::vector<uint8_t> mic(320, 4);
    headset.SendMicrophoneSample(mic);
    std::span<const uint8_t> sample;
    ASSERT_EQ(320, streamer.audio.ReadSample(sample));
    EXPECT_EQ(mic, std::vector<uint8_t>(sample.begin(), sample.end()));
}

TEST_F(ServerRouteTest, OnlyTheHeadsetDialsWhenTheStreamerMayNotDialOut) {
    Streamer streamer(FreePorts());
    Headset::HeadsetSession headset(FreePorts(), FastTimings());
    streamer.Register(ConnectionId(), TestAes(), serverPorts, /*dialPublic*/ false);
    auto headsetConnect = headset.ConnectThroughServerAsync("127.0.0.1", serverPorts, ConnectionId(), TestAes());
    ASSERT_TRUE(headsetConnect.Wait(15000ms));
    headsetConnect.Get();
    ASSERT_TRUE(WaitUntil([&] { return streamer.peerInfoSeen.load(); }));
    for (auto& c : streamer.connects) {
        ASSERT_TRUE(c.Wait(15000ms));
        c.Get();
    }
    auto clients = streamer.Clients();
    for (int c = 0; c < 4; ++c) EXPECT_EQ(streamer.ports[c], clients[c]->LocalEndPoint()->Port);
}

TEST_F(ServerRouteTest, AChannelWhosePeerNeverComesTimesOutCleanly) {
    struct Case {
        const char* name;
        bool headsetReachesServer;  // false: no peer message ever; true: peer message but no peer
    };
    for (Case c : {Case{"no peer message", false}, Case{"peer never connects", true}}) {
        SCOPED_TRACE(c.name);
        auto timings = FastTimings();
        timings.PeerInfoTimeoutMs = 800;
        timings.PeerAttemptTimeoutMs = 800;
        NetDataClient data(AnyOn(FreePort()), timings);
        data.SetServerHost("127.0.0.1");
        StatusRecorder recorder(data);
        // A headset side that reaches the server but never listens nor dials.
        std::unique_ptr<NetClient> silent;
        if (c.headsetReachesServer) {
            silent = std::make_unique<NetClient>(AnyOn(FreePort()), false, timings);
            silent->SetServerHost("127.0.0.1");
            silent->ConnectToServerAsync(ConnectionId(), TestAes(), serverPorts[1]).Get();
        }
        auto start = std::chrono::steady_clock::now();
        auto connect =
            data.ConnectToPeerAsServerAsync(ConnectionId(), TestAes(), IPAddress::Any(), serverPorts[1], false, true);
        ASSERT_TRUE(connect.Wait(10000ms));
        EXPECT_THROW(connect.Get(), TimeoutException);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);
        data.Disconnect();
        EXPECT_EQ(ConnectionStatus::Disconnected, data.Status());
        EXPECT_EQ(1u, recorder.Count(ConnectionStatus::Disconnected));
        // The channel is usable again: its port is bound afresh.
        EXPECT_EQ(data.ConfiguredLocalEndPoint().Port, data.LocalEndPoint()->Port);
    }
}

TEST_F(ServerRouteTest, AnUnknownIdentifierIsDroppedByTheServer) {
    NetClient client(AnyOn(FreePort()), false, FastTimings());
    client.SetServerHost("127.0.0.1");
    std::vector<uint8_t> stranger(16, 0xEE);
    client.ConnectToServerAsync(stranger, TestAes(), serverPorts[0]).Get();
    ASSERT_TRUE(WaitUntil([&] { return server->RejectedCount() == 1; }));
    auto info = client.ReceivePeerInfoAsync();
    ASSERT_TRUE(info.Wait(5000ms));
    EXPECT_THROW(info.Get(), std::exception);
}

TEST(ServerConnection, AnAddressInUseFailureDelaysOnlyTheNextAttempt) {
    auto listener = Socket::CreateTcp();
    listener->Bind(LoopbackOn(0));
    listener->Listen();
    int serverPort = listener->LocalEndPoint()->Port;
    int port = FreePort();
    // Another socket on the channel's port already holds the connection to the server's port.
    auto occupant = Socket::CreateTcp();
    occupant->SetReuseAddress(true);
    occupant->SetLinger(true, 0);
    occupant->Bind(AnyOn(port));
    occupant->Connect(LoopbackOn(serverPort), 5000);
    auto occupied = listener->Accept();

    auto timings = FastTimings();
    // Long beside a loopback connect, so the attempt after the delayed one shows it did not wait.
    timings.AddressInUseDelayMs = 2000;
    NetClient client(AnyOn(port), false, timings);
    client.SetServerHost("127.0.0.1");
    client.ForceDisconnect();  // the re-created socket shares the port
    ASSERT_EQ(port, client.LocalEndPoint()->Port);
    const std::vector<uint8_t> id(16, 1);
    auto first = client.ConnectToServerAsync(id, TestAes(), serverPort);
    ASSERT_TRUE(first.Wait(5000ms));
    EXPECT_THROW(first.Get(), SocketException);
    EXPECT_EQ(ConnectionStatus::ConnectingToServer, client.Status());
    client.Disconnect();
    occupant->Dispose();
    occupied->Dispose();

    auto timed = [&] {
        auto start = std::chrono::steady_clock::now();
        auto connect = client.ConnectToServerAsync(id, TestAes(), serverPort);
        auto accepted = listener->Accept();
        connect.Get();
        auto elapsed = std::chrono::steady_clock::now() - start;
        client.Disconnect();
        accepted->Dispose();
        return elapsed;
    };
    EXPECT_GE(timed(), 1950ms);
    EXPECT_LT(timed(), 2000ms);
}
