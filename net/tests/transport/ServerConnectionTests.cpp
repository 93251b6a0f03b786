// The rendezvous-server connection against a scripted server: identifier in clear, then the AES
// chunk stream; the peer message and what the streamer does with anything else the server sends.
#include "ChannelPair.h"

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/AesStream.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Networking/NetMessagingClient.h>
#include <Halyard/Networking/SocketException.h>

#include <gtest/gtest.h>

#include <future>

using namespace Halyard::Networking;
using namespace Halyard::Networking::Testing;
using namespace Halyard::Core;
using namespace std::chrono_literals;

namespace {

// Builds one wire frame: a type byte, the payload length as four bytes with the highest first,
// then the payload. For kPeerPayload the length is 10, sent as 00 00 00 0A, and the frame takes 15
// bytes; an empty payload still gives 5.
std::vector<uint8_t> Frame(MessageType type, std::vector<uint8_t> payload) {
    std::vector<uint8_t> frame{static_cast<uint8_t>(type)};
    uint32_t n = static_cast<uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(uint8_t(n >> shift));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// 192.168.1.20:38530, flag 0.
const std::vector<uint8_t> kPeerPayload{0x04, 0x14, 0x01, 0xA8, 0xC0, 0x00, 0x00, 0x96, 0x82, 0x00};

// Accepts one connection, checks the identifier and answers with the given frames.
class ScriptedServer {
public:
    ScriptedServer() : _listener(Socket::CreateTcp()) {
        _listener->Bind(LoopbackOn(0));
        _listener->Listen();
    }
    ~ScriptedServer() {
        _listener->Dispose();
        if (_thread.joinable()) _thread.join();
        if (_peer) _peer->Dispose();
    }
    int Port() const { return _listener->LocalEndPoint()->Port; }
    // closeAfter: end the connection after the last frame.
    void Serve(std::vector<std::vector<uint8_t>> frames, bool closeAfter = false) {
        _thread = std::thread([this, frames, closeAfter] {
            _peer = _listener->Accept();
            if (!_peer) return;
            auto plain = std::make_shared<SocketStream>(_peer);
            std::vector<uint8_t> id(16);
            plain->ReadExactly(id);
            _id.set_value(id);
            AesStream aes(plain, TestAes());
            for (auto& f : frames) aes.Write(f);
            if (closeAfter) _peer->Shutdown(SHUT_WR);
        });
    }
    std::vector<uint8_t> ReceivedId() { return _id.get_future().get(); }

private:
    std::shared_ptr<Socket> _listener;
    std::shared_ptr<Socket> _peer;
    std::thread _thread;
    std::promise<std::vector<uint8_t>> _id;
};

NetMessagePtr MessageFrom(const std::vector<uint8_t>& frame) {
    MemoryStream stream(frame);
    return NetMessage::ReceiveMessage(stream);
}

}  // namespace

TEST(PeerMessage, PayloadsDecodeOrFailCleanly) {
    std::vector<uint8_t> v6{16};
    for (int i = 0; i < 16; ++i) v6.push_back(static_cast<uint8_t>(i));
    // After the 16 address bytes come the port, 00 00 13 88 or 5000 with the high byte first, and
    // the flag 1, which the parser reports inverted as NegatedFlag false.
    v6.insert(v6.end(), {0, 0, 0x13, 0x88, 1});
    auto parsed = NetClient::ReadPeerInfo(*MessageFrom(Frame(MessageType::PeerInfo, kPeerPayload)));
    EXPECT_EQ((IPEndPoint{IPAddress::V4(192, 168, 1, 20), 38530}), parsed.PublicEP);
    EXPECT_TRUE(parsed.NegatedFlag);
    auto parsed6 = NetClient::ReadPeerInfo(*MessageFrom(Frame(MessageType::PeerInfo, v6)));
    EXPECT_TRUE(parsed6.PublicEP.Address.IsV6());
    EXPECT_EQ(5000, parsed6.PublicEP.Port);
    EXPECT_FALSE(parsed6.NegatedFlag);

    struct Bad {
        const char* name;
        std::vector<uint8_t> payload;
    };
    const Bad bad[] = {
        {"truncated address", {0x04, 0x14, 0x01}},
        {"no flag", {0x04, 0x14, 0x01, 0xA8, 0xC0, 0x00, 0x00, 0x96, 0x82}},
        {"negative port", {0x04, 0x14, 0x01, 0xA8, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"port above 65535", {0x04, 0x14, 0x01, 0xA8, 0xC0, 0x00, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        auto message = MessageFrom(Frame(MessageType::PeerInfo, b.payload));
        // The bad ports lie on both sides of the range: FF FF FF FF is -1 as a signed 32-bit
        // value, and 00 01 00 00 is 65536, one above the maximum.
        EXPECT_ANY_THROW(NetClient::ReadPeerInfo(*message));
    }
}

TEST(ServerConnection, TheIdentifierGoesInClearAndThePeerMessageIsRead) {
    ScriptedServer server;
    server.Serve({Frame(MessageType::PeerInfo, kPeerPayload)});
    NetClient client(AnyOn(FreePort()), false, FastTimings());
    client.SetServerHost("127.0.0.1");
    std::vector<uint8_t> id(16, 0x77);
    StatusRecorder recorder(client);
    client.ConnectToServerAsync(id, TestAes(), server.Port()).Get();
    EXPECT_EQ(id, server.ReceivedId());
    EXPECT_EQ((std::vector{ConnectionStatus::ConnectingToServer, ConnectionStatus::ConnectedToServer}),
              recorder.Statuses());
    auto info = client.ReceivePeerInfoAsync().Get();
    EXPECT_EQ((IPEndPoint{IPAddress::V4(192, 168, 1, 20), 38530}), info.PublicEP);
}

TEST(ServerConnection, AFirstMessageOtherThanThePeerMessageFailsAndKeepsTheConnection) {
    ScriptedServer server;
    server.Serve({Frame(MessageType::ForceKeyFrame, {})});
    NetClient client(AnyOn(FreePort()), false, FastTimings());
    client.SetServerHost("127.0.0.1");
    client.ConnectToServerAsync(std::vector<uint8_t>(16, 1), TestAes(), server.Port()).Get();
    auto info = client.ReceivePeerInfoAsync();
    ASSERT_TRUE(info.Wait(5000ms));
    EXPECT_THROW(info.Get(), InvalidOperationException);
    // The wrong message fails only the read; the client does not treat it as a lost connection.
    EXPECT_EQ(ConnectionStatus::ConnectedToServer, client.Status());
}

TEST(ServerConnection, ARefusedServerFailsAndLeavesTheStatusToTheCaller) {
    int closedPort = FreePort();
    NetClient client(AnyOn(FreePort()), false, FastTimings());
    client.SetServerHost("127.0.0.1");
    auto connect = client.ConnectToServerAsync(std::vector<uint8_t>(16, 1), TestAes(), closedPort);
    ASSERT_TRUE(connect.Wait(5000ms));
    EXPECT_THROW(connect.Get(), SocketException);
    EXPECT_EQ(ConnectionStatus::ConnectingToServer, client.Status());
    client.Disconnect();
    EXPECT_EQ(ConnectionStatus::Disconnected, client.Status());
}

TEST(ServerConnection, TheMessagingLoopOnTheServerConnectionHandsOnOnlyThePeerMessage) {
    ScriptedServer server;
    server.Serve({Frame(MessageType::UserSettingsReload, {'{', '}'}), Frame(MessageType::UpdateRequest, {}),
                  Frame(MessageType::PeerInfo, kPeerPayload), Frame(MessageType::ForceKeyFrame, {})},
                 true);
    NetMessagingClient client(AnyOn(FreePort()), FastTimings());
    client.SetServerHost("127.0.0.1");
    std::mutex mutex;
    std::vector<MessageType> seen;
    auto sub = client.Message.Subscribe([&](NetMessagingClient&, NetMessage& m) {
        std::lock_guard lock(mutex);
        seen.push_back(m.Type());
    });
    client.ConnectToServerAsync(std::vector<uint8_t>(16, 1), TestAes(), server.Port()).Get();
    auto loop = client.Start();
    // The server closes after its last frame, so the loop ends once it has seen every frame.
    ASSERT_TRUE(loop.Wait(10000ms));
    std::lock_guard lock(mutex);
    EXPECT_EQ((std::vector{MessageType::PeerInfo}), seen);
}

TEST(Teardown, AForceDisconnectFromAnotherThreadWakesABlockedReader) {
    for (bool force : {true, false}) {
        SCOPED_TRACE(force ? "force" : "plain");
        int port = FreePort();
        NetClient client(AnyOn(port), false, FastTimings());
        StatusRecorder recorder(client);
        auto connect = client.ConnectToLocalPeerAsync(TestAes(), IPAddress::Any(), {}, port, true);
        auto headset = DialRaw(LoopbackOn(port));
        connect.Get();
        auto stream = client.Stream();
        std::promise<bool> woke;
        std::atomic<pid_t> readerThread{0};
        std::thread reader([&] {
            readerThread = ::gettid();
            uint8_t buffer[296];
            try {
                stream->ReadExactly(buffer);
                woke.set_value(false);
            } catch (const std::exception&) {
                woke.set_value(true);
            }
        });
        EXPECT_TRUE(WaitUntil([&] { return readerThread != 0 && BlockedInIo(readerThread); }));
        std::thread other([&] { force ? client.ForceDisconnect() : client.Disconnect(); });
        auto future = woke.get_future();
        EXPECT_EQ(std::future_status::ready, future.wait_for(3s));
        other.join();
        reader.join();
        EXPECT_TRUE(future.get());
        EXPECT_EQ(1u, recorder.Count(ConnectionStatus::Disconnected));
        EXPECT_EQ(port, client.LocalEndPoint()->Port);
    }
}
