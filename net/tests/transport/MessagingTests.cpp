// The messaging channel's receive loop over a real loopback connection with the AES chunk stream.
#include "ChannelPair.h"

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Networking/NetMessagingClient.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace Halyard::Networking;
using namespace Halyard::Networking::Testing;
using namespace Halyard::Core;
using namespace std::chrono_literals;

namespace {

// A frame is one type byte, the payload length as four big-endian bytes, then the payload. For
// 1000 bytes the length is 0, 0, 3, 232.
void SendFrame(Stream& stream, MessageType type, std::vector<uint8_t> payload = {}) {
    std::vector<uint8_t> frame{static_cast<uint8_t>(type), 0, 0, 0, 0};
    uint32_t n = static_cast<uint32_t>(payload.size());
    frame[1] = uint8_t(n >> 24);
    frame[2] = uint8_t(n >> 16);
    frame[3] = uint8_t(n >> 8);
    frame[4] = uint8_t(n);
    frame.insert(frame.end(), payload.begin(), payload.end());
    // Header and payload go out in one write, so the frame is complete before the next one starts.
    stream.Write(frame);
}

// Collects the types of the messages a client hands to its subscribers.
class MessageLog {
public:
    explicit MessageLog(NetMessagingClient& client)
        : _subscription(client.Message.Subscribe([this](NetMessagingClient&, NetMessage& message) {
              std::lock_guard lock(_mutex);
              _types.push_back(message.Type());
              // Copied while the handler runs, because messages are pooled and the log outlives
              // the delivery.
              _payloads.emplace_back(message.Payload().begin(), message.Payload().end());
              _changed.notify_all();
          })) {}
    // Returns at once if n messages are already there and false on timeout. More than n also
    // counts, so tests that need an exact number compare the list afterwards.
    bool WaitForCount(size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return _types.size() >= n; });
    }
    // Returns a copy made under the lock, so the test can inspect it while messages still arrive.
    std::vector<MessageType> Types() {
        std::lock_guard lock(_mutex);
        return _types;
    }
    std::vector<std::vector<uint8_t>> Payloads() {
        std::lock_guard lock(_mutex);
        return _payloads;
    }

private:
    // Guards both vectors, which the handler fills and the test thread reads. They grow together
    // under one lock, so an index names the same message in both.
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<MessageType> _types;
    std::vector<std::vector<uint8_t>> _payloads;
    // Declared last, so the mutex and vectors exist before the handler can run, and the
    // subscription is the first member destroyed.
    Subscription _subscription;
};

}  // namespace

class MessagingChannelTest : public ChannelPairTest<NetMessagingClient> {};
INSTANTIATE_TEST_SUITE_P(Routes, MessagingChannelTest, ::testing::Values(false, true), RouteName);

TEST_P(MessagingChannelTest, MessagesReachTheSubscribersInOrderAndTheHeadsetGetsOurs) {
    // Subscribed before the first frame, or early messages could be missed.
    MessageLog log(Client());
    SendFrame(Headset(), MessageType::ForceKeyFrame);
    SendFrame(Headset(), MessageType::SwitchMonitor, {1, 2, 3});
    SendFrame(Headset(), static_cast<MessageType>(200), {9});  // unknown types are offered too
    ASSERT_TRUE(log.WaitForCount(3));
    EXPECT_EQ((std::vector{MessageType::ForceKeyFrame, MessageType::SwitchMonitor, static_cast<MessageType>(200)}),
              log.Types());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), log.Payloads()[1]);

    auto message = NetMessage::CreateOutgoing(MessageType::UpdateAvailable);
    NetMessage::SendTo(std::move(message), Client());
    auto received = NetMessage::ReceiveMessage(Headset());
    EXPECT_EQ(MessageType::UpdateAvailable, received->Type());
    EXPECT_EQ(0, received->PayloadLength());
}

TEST_P(MessagingChannelTest, APeerMessageFromTheHeadsetIsDropped) {
    MessageLog log(Client());
    SendFrame(Headset(), MessageType::PeerInfo, {4, 1, 0, 0, 127, 0, 0, 0x13, 0x88, 0});
    SendFrame(Headset(), MessageType::ForceKeyFrame);
    // Frames are handled in order: by the time the second arrives, the first has been dropped.
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_EQ((std::vector{MessageType::ForceKeyFrame}), log.Types());
}

TEST_P(MessagingChannelTest, ThePeerClosingGivesOneDisconnectedStatus) {
    StatusRecorder recorder(Client());
    CloseHeadset();
    ASSERT_TRUE(recorder.WaitFor(ConnectionStatus::Disconnected));
    // Once the loop and the release have ended, nothing is left that could report again.
    ASSERT_TRUE(WaitUntil([&] { return Client().BackgroundWorkCount() == 0; }));
    EXPECT_EQ(1u, recorder.Count(ConnectionStatus::Disconnected));
}

TEST_P(MessagingChannelTest, APeerResetGivesOneDisconnectedStatus) {
    StatusRecorder recorder(Client());
    ResetHeadset();
    ASSERT_TRUE(recorder.WaitFor(ConnectionStatus::Disconnected));
    // Once the loop and the release have ended, nothing is left that could report again.
    ASSERT_TRUE(WaitUntil([&] { return Client().BackgroundWorkCount() == 0; }));
    EXPECT_EQ(1u, recorder.Count(ConnectionStatus::Disconnected));
}

TEST_P(MessagingChannelTest, ADisconnectFromAnotherThreadEndsTheLoopWithoutASecondStatus) {
    StatusRecorder recorder(Client());
    // One message tells which thread runs the loop; then wait until it waits for the next header.
    std::atomic<pid_t> loopThread{0};
    auto sub = Client().Message.Subscribe([&](NetMessagingClient&, NetMessage&) { loopThread = ::gettid(); });
    SendFrame(Headset(), MessageType::ForceKeyFrame);
    ASSERT_TRUE(WaitUntil([&] { return loopThread != 0 && BlockedInIo(loopThread); }));
    std::thread other([&] { Client().Disconnect(); });
    other.join();
    ASSERT_TRUE(WaitUntil([&] { return Client().BackgroundWorkCount() == 0; }));
    EXPECT_EQ(1u, recorder.Count(ConnectionStatus::Disconnected));
    EXPECT_EQ(ConnectionStatus::Disconnected, Client().Status());
}

TEST_P(MessagingChannelTest, AFailingSubscriberDisconnectsAndTheMessageIsStillReleased) {
    StatusRecorder recorder(Client());
    auto failing =
        Client().Message.Subscribe([](NetMessagingClient&, NetMessage&) { throw InvalidDataException("bad payload"); });
    SendFrame(Headset(), MessageType::ForceKeyFrame, std::vector<uint8_t>(100, 1));
    ASSERT_TRUE(recorder.WaitFor(ConnectionStatus::Disconnected));
    // Every pooled message is back: eight can be taken at once without a private one.
    std::vector<NetMessagePtr> taken;
    for (int i = 0; i < NetMessage::InitialPoolSize; ++i)
        taken.push_back(NetMessage::CreateOutgoing(MessageType::ForceKeyFrame));
    for (auto& m : taken) EXPECT_TRUE(m->IsPooled());
}

TEST_P(MessagingChannelTest, ConcurrentSendersNeverInterleaveFrames) {
    constexpr int senders = 4, perSender = 200;
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([&, s] {
            for (int i = 0; i < perSender; ++i) {
                auto message = NetMessage::CreateOutgoing(MessageType::MobileException);
                // Size and content both name the sender: sender 3 writes 1030 bytes of value 3. A
                // frame mixed from two senders therefore fails one of the checks below.
                std::vector<uint8_t> payload(1000 + s * 10, static_cast<uint8_t>(s));
                message->Writer().Write(std::span<const uint8_t>(payload));
                NetMessage::SendTo(std::move(message), Client());
            }
        });
    std::array<int, senders> counts{};
    // Reads exactly 4 * 200 = 800 messages while the senders run, which keeps the connection from
    // filling up and blocking them.
    for (int i = 0; i < senders * perSender; ++i) {
        auto message = NetMessage::ReceiveMessage(Headset());
        auto payload = message->Payload();
        ASSERT_FALSE(payload.empty());
        int s = payload[0];
        // Checked before s is used as an index into counts.
        ASSERT_LT(s, senders);
        ASSERT_EQ(static_cast<size_t>(1000 + s * 10), payload.size());
        ASSERT_TRUE(std::all_of(payload.begin(), payload.end(), [&](uint8_t b) { return b == s; }));
        ++counts[s];
    }
    // Joined after the reading, since a sender blocked on a full connection could not finish
    // before it.
    for (auto& t : threads) t.join();
    for (int c : counts) EXPECT_EQ(perSender, c);
}

TEST(MessagingChannelLoops, TwoPeerConnectionsRunTheirLoopsOneAfterTheOther) {
    int port = FreePort();
    // One client and one port serve both rounds, so the second connection depends on the first
    // having been given up properly.
    NetMessagingClient client(AnyOn(port), FastTimings());
    MessageLog log(client);
    for (int round = 0; round < 2; ++round) {
        auto connect = client.ConnectToLocalPeerAsync(TestAes(), IPAddress::Any(), {}, port, true);
        auto socket = DialRaw(LoopbackOn(port));
        connect.Get();
        auto headset = HeadsetStream(socket, true);
        SendFrame(*headset, MessageType::ForceKeyFrame);
        // The log spans both rounds and still holds the first message, so round 1 has to wait for
        // two.
        ASSERT_TRUE(log.WaitForCount(round + 1u));
        // Ends this round's connection before the next connect call on the same client.
        client.Disconnect();
        socket->Dispose();
    }
    // Exactly two messages: neither round's frame was delivered twice.
    EXPECT_EQ(2u, log.Types().size());
}
