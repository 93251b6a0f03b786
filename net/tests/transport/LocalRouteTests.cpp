// The local route: the headset discovers the computer, asks it to connect, and all four channels
// accept the headset's connections, encrypted with the computer record's key.
#include "ChannelPair.h"

#include <Halyard/Networking/ComputerDiscoveryClient.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetAudioClient.h>
#include <Halyard/Networking/NetDataClient.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Networking/NetMessagingClient.h>
#include <Halyard/Networking/NetVideoClient.h>
#include <Halyard/Testing/Headset/HeadsetDiscovery.h>
#include <Halyard/Testing/Headset/HeadsetSession.h>

#include <gtest/gtest.h>

#include <future>

using namespace Halyard::Networking;
using namespace Halyard::Networking::Testing;
using namespace Halyard::Testing::Headset;
using namespace Halyard::Core;
using namespace std::chrono_literals;
namespace Interfaces = Halyard::Interfaces;

namespace {

// Runs the streamer's four channel clients and a headset session against each other over loopback
// in one process. The order messaging, data, video, audio is shared by the port array, the client
// array and the accept tasks, so one index means the same channel in all of them. Both tests start
// accepting, then dial, wait for both sides and only then send packets. The first test hands the
// key to both sides directly and runs encrypted and plain; the second carries the key, the
// connection id and the encryption choice through discovery.
ChannelPorts FreePorts() { return {FreePort(), FreePort(), FreePort(), FreePort()}; }

struct LocalStreamer {
    explicit LocalStreamer(ChannelPorts ports)
        : ports(ports),
          messaging(AnyOn(ports[0]), FastTimings()),
          data(AnyOn(ports[1]), FastTimings()),
          video(AnyOn(ports[2]), FastTimings()),
          audio(AnyOn(ports[3]), FastTimings()) {}
    // The pointers lead into this object and follow the order of the ports, so the streamer has to
    // stay in place while they or the accept tasks are in use.
    std::array<NetClient*, 4> Clients() { return {&messaging, &data, &video, &audio}; }
    // As the session does on a connection request: every channel listens on its own port.
    std::vector<Task<void>> Accept(const std::shared_ptr<Interfaces::AesCryptoProvider>& aes, bool encrypt) {
        // Hands back the tasks without waiting on them: the headset dials only after this returns,
        // so a wait here would hold up the very connection it waits for.
        std::vector<Task<void>> tasks;
        for (int c = 0; c < 4; ++c)
            tasks.push_back(Clients()[c]->ConnectToLocalPeerAsync(aes, IPAddress::Any(), {}, ports[c], encrypt));
        return tasks;
    }
    ChannelPorts ports;
    NetMessagingClient messaging;
    NetDataClient data;
    NetVideoClient video;
    NetAudioClient audio;
};

void WaitAll(std::vector<Task<void>>& tasks) {
    for (auto& t : tasks) {
        // Get is reached only once the task has finished, so a channel that never connects fails
        // the test after ten seconds instead of hanging it.
        ASSERT_TRUE(t.Wait(10000ms));
        t.Get();
    }
}

// One packet each way on every channel.
void ExpectTrafficOnEveryChannel(LocalStreamer& streamer, HeadsetSession& headset) {
    // A promise takes one value only, so exactly one message may reach the headset while the
    // handler is subscribed. Subscribing comes before sending so that the message cannot arrive
    // unheard.
    std::promise<MessageType> atHeadset;
    auto sub = headset.Messaging().Message.Subscribe(
        [&](NetMessagingClient&, NetMessage& m) { atHeadset.set_value(m.Type()); });
    NetMessage::SendTo(NetMessage::CreateOutgoing(MessageType::StreamerSettingsReload), streamer.messaging);
    auto future = atHeadset.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(5s));
    EXPECT_EQ(MessageType::StreamerSettingsReload, future.get());

    streamer.data.SendBitrateData(0);
    EXPECT_TRUE(headset.ReadBitrateProbe().empty());
    std::array<uint8_t, 296> record{};
    // One byte that is not zero tells the record from the zeroed buffer it is read into; without
    // it the comparison would pass even if nothing had been copied.
    record[100] = 42;
    headset.SendFrameData(record);
    std::array<uint8_t, 296> got{};
    streamer.data.ReadFrameData(got);
    EXPECT_EQ(record, got);

    streamer.video.WriteVideoFormat(VideoFormat(1280, 720));
    EXPECT_EQ(VideoFormat(1280, 720), headset.ReadVideo().As<VideoFormat>());

    // The two directions use different lengths, 960 and 320, so a sample read from the wrong side
    // would show.
    std::vector<uint8_t> pcm(960, 1), mic(320, 2);
    streamer.audio.WriteSample(pcm.data(), 960);
    EXPECT_EQ(960u, headset.ReadAudio().size());
    headset.SendMicrophoneSample(mic);
    std::span<const uint8_t> sample;
    EXPECT_EQ(320, streamer.audio.ReadSample(sample));
}

}  // namespace

TEST(LocalRoute, AllFourChannelsAcceptTheHeadset) {
    for (bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypted" : "plain");
        LocalStreamer streamer(FreePorts());
        // The headset binds four ports of its own. Each FreePort call gives another number, so the
        // eight ports of a pass never overlap.
        HeadsetSession headset(FreePorts(), FastTimings());
        auto accepting = streamer.Accept(TestAes(), encrypt);
        auto dialling = headset.ConnectLocalAsync(IPAddress::Loopback(), streamer.ports, TestAes(), encrypt);
        WaitAll(accepting);
        ASSERT_TRUE(dialling.Wait(10000ms));
        dialling.Get();
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(ConnectionStatus::ConnectedToPeer, streamer.Clients()[c]->Status());
            EXPECT_EQ(streamer.ports[c], streamer.Clients()[c]->LocalEndPoint()->Port);
        }
        ExpectTrafficOnEveryChannel(streamer, headset);
    }
}

TEST(LocalRoute, DiscoveryThenConnectionRequestThenFourChannels) {
    auto key = std::vector<uint8_t>(32);
    auto iv = std::vector<uint8_t>(16);
    // Gives 1, 4, 7 up to 94 for the key and 2, 7, 12 up to 77 for the vector. No value repeats
    // within either, so a shifted or shortened copy fails the comparisons below.
    for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 3 + 1);
    for (size_t i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(i * 5 + 2);
    // The vector goes in before the key here, while AesCryptoProvider takes the key first; both
    // are byte vectors, so the compiler would not notice a swap.
    Interfaces::Computer computer(std::string("id-1"), std::string("Desk"), std::string(""), Interfaces::OS::MacOS,
                                  Interfaces::Version(), Interfaces::Guid::NewGuid(), {}, false, true, iv, key);

    ComputerDiscoveryClient discovery(0);
    LocalStreamer streamer(FreePorts());
    std::vector<Task<void>> accepting;
    std::promise<void> requested;
    auto sub = discovery.ConnectionRequest.Subscribe([&](const ConnectionRequestEventArgs& args) {
        auto aes = std::make_shared<Interfaces::AesCryptoProvider>(computer.Key, computer.IV);
        // The tasks are stored before the promise is set. The test thread touches them only after
        // waiting on that promise, which keeps the two threads from using the vector at once and
        // means accepting has begun before the headset dials.
        accepting = streamer.Accept(aes, args.Encrypt);
        requested.set_value();
    });
    discovery.StartListening({"account"}, computer);
    // The client was given port 0, so the port to send to is known only once listening has
    // started.
    ASSERT_TRUE(WaitUntil([&] { return discovery.LocalPort() > 0; }));
    IPEndPoint listener{IPAddress::Loopback(), discovery.LocalPort()};

    HeadsetDiscovery headsetDiscovery(ComputerDiscoveryClient::BuiltInDiscoveryKey(),
                                      ComputerDiscoveryClient::BuiltInDiscoveryIV());
    EXPECT_EQ(243u, headsetDiscovery.PublicKeyXml().size());
    // An account the listener was not started with must get no result. This call is expected to
    // run out its limit, hence the much shorter one than for the real account.
    EXPECT_FALSE(headsetDiscovery.Discover(listener, "someone else", 300));
    auto found = headsetDiscovery.Discover(listener, "account", 5000);
    ASSERT_TRUE(found);
    EXPECT_EQ(computer.ConnectionID, found->ConnectionID);
    EXPECT_EQ(computer.Key, found->Key);
    EXPECT_EQ(computer.IV, found->IV);
    EXPECT_EQ("Desk", found->Name.value_or(""));

    HeadsetDiscovery::SendConnectionRequest(listener, found->ConnectionID, 1);
    ASSERT_EQ(std::future_status::ready, requested.get_future().wait_for(5s));
    HeadsetSession headset(FreePorts(), FastTimings());
    auto aes = std::make_shared<Interfaces::AesCryptoProvider>(found->Key, found->IV);
    // The headset takes key and encryption choice from the discovery result, the streamer from its
    // own record and the request. Traffic passes only if both ends agree.
    auto dialling = headset.ConnectLocalAsync(IPAddress::Loopback(), streamer.ports, aes, found->EncryptLocalTraffic);
    ASSERT_TRUE(dialling.Wait(10000ms));
    dialling.Get();
    WaitAll(accepting);
    ExpectTrafficOnEveryChannel(streamer, headset);
}
