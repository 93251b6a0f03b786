#include "HeadsetSide.h"

#include <Halyard/Interfaces/ComputerXml.h>
#include <Halyard/Networking/ComputerDiscoveryClient.h>
#include <Halyard/Networking/DiscoveryResponder.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Halyard;
using namespace Halyard::Networking;
using HalyardTest::DiscoveryRequest;
using HalyardTest::OpenReply;
using HalyardTest::RsaKey;
using HalyardTest::UdpPeer;

namespace {

constexpr int ReplyTimeoutMs = 5000;
// Long enough that a reply that was going to come has come, even under sanitizers.
constexpr int NoReplyWaitMs = 300;

std::vector<uint8_t> ConnectionRequestBytes(const Interfaces::Computer& c, std::vector<uint8_t> extra = {}) {
    std::vector<uint8_t> d = c.ConnectionID;
    d.insert(d.end(), extra.begin(), extra.end());
    return d;
}

class DiscoveryListener : public ::testing::Test {
protected:
    void SetUp() override {
        _computer = HalyardTest::SampleComputer(false);
        // Subscribing before StartListening means no request can arrive without a handler. The
        // handler runs on the listener's thread, so it touches the shared fields under the mutex.
        _requests = _client.ConnectionRequest.Subscribe([this](const ConnectionRequestEventArgs& args) {
            std::lock_guard lock(_mutex);
            _received.push_back(args);
            // Written before the lock is released, so a test that has returned from WaitForRequest
            // sees this value and not the initial true.
            _listeningDuringEvent = _client.IsListening();
            _changed.notify_all();
        });
        _client.StartListening({"account-1", "account-2"}, _computer);
        ASSERT_TRUE(_client.IsListening());
        _port = _client.LocalPort();
    }

    // Gives nullopt after five seconds without a request. The predicate is checked before waiting,
    // so a request that came in earlier is still found. The first request stays in the vector, so
    // a second call returns the same one.
    std::optional<ConnectionRequestEventArgs> WaitForRequest() {
        std::unique_lock lock(_mutex);
        if (!_changed.wait_for(lock, std::chrono::milliseconds(ReplyTimeoutMs), [&] { return !_received.empty(); }))
            return std::nullopt;
        return _received.front();
    }

    bool WaitUntilStopped() {
        for (int i = 0; i < 500 && _client.IsListening(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !_client.IsListening();
    }

    // Port 0 lets the system choose a free port, so tests do not collide with each other or with a
    // running streamer.
    ComputerDiscoveryClient _client{0};
    Interfaces::Computer _computer;
    Core::Subscription _requests;
    int _port = 0;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<ConnectionRequestEventArgs> _received;
    bool _listeningDuringEvent = true;
    RsaKey _rsa;
    UdpPeer _peer;
};

TEST_F(DiscoveryListener, LinkedAccountGetsTheComputerRecordUnderItsOwnKey) {
    ASSERT_EQ(_rsa.PublicXml().size(), 243u);
    _peer.Send(_port, DiscoveryRequest(_rsa.PublicXml(), "account-2"));
    auto reply = _peer.Receive(ReplyTimeoutMs);
    ASSERT_TRUE(reply);
    std::string xml = OpenReply(_rsa, *reply);
    EXPECT_EQ(xml, Interfaces::ComputerXml::Write(_computer));
    auto back = Interfaces::ComputerXml::Read(xml);
    EXPECT_EQ(back.Key, _computer.Key);
    EXPECT_EQ(back.IV, _computer.IV);
    EXPECT_EQ(back.ConnectionID, _computer.ConnectionID);

    // A second request gets the same body (one session key per listener), wrapped afresh.
    _peer.Send(_port, DiscoveryRequest(_rsa.PublicXml(), "account-2"));
    auto again = _peer.Receive(ReplyTimeoutMs);
    ASSERT_TRUE(again);
    EXPECT_EQ(std::vector<uint8_t>(again->begin() + 128, again->end()),
              std::vector<uint8_t>(reply->begin() + 128, reply->end()));
    EXPECT_EQ(OpenReply(_rsa, *again), xml);
}

TEST_F(DiscoveryListener, MalformedAndForeignDatagramsGetNoReplyAndListenerKeepsAnswering) {
    const std::string key = _rsa.PublicXml();
    auto truncated = DiscoveryRequest(key, "account-1");
    truncated.resize(truncated.size() - 16);
    auto hugeLength = DiscoveryRequest(key, "account-1");
    {
        // First chunk announcing a huge payload, encrypted properly under the discovery key.
        std::vector<uint8_t> block = {0xFF, 0xFF, 0xFF, 0x1F};
        block.resize(16, 0);
        auto provider = std::make_shared<Interfaces::AesCryptoProvider>(ComputerDiscoveryClient::BuiltInDiscoveryKey(),
                                                                        ComputerDiscoveryClient::BuiltInDiscoveryIV());
        provider->CreateEncryptor()->TransformBlocks(block.data(), block.data(), 16);
        std::copy(block.begin(), block.end(), hugeLength.begin());
    }
    std::string badXml = key;
    badXml[1] = 'X';
    std::string badModulus = key;
    badModulus[30] = '!';
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"15 bytes", std::vector<uint8_t>(15, 1)},
        {"16 bytes, other identifier", std::vector<uint8_t>(16, 0x42)},
        {"243 bytes of anything", std::vector<uint8_t>(243, 0)},
        {"243 bytes starting with the identifier",
         [&] {
             auto d = ConnectionRequestBytes(_computer);
             d.resize(243);
             return d;
         }()},
        {"244 bytes of garbage", std::vector<uint8_t>(244, 0x5A)},
        {"request for an unknown account", DiscoveryRequest(key, "account-3")},
        {"account identifier of 244 bytes", DiscoveryRequest(key, std::string(244, 'a'))},
        {"account is a prefix of a linked one", DiscoveryRequest(key, "account")},
        {"account differs in case", DiscoveryRequest(key, "ACCOUNT-1")},
        {"under a different discovery key", DiscoveryRequest(key, "account-1", std::vector<uint8_t>(32, 7))},
        {"truncated request", truncated},
        {"huge chunk length", hugeLength},
        {"key text that is not XML", DiscoveryRequest(badXml, "account-1")},
        {"modulus that is not Base64", DiscoveryRequest(badModulus, "account-1")},
        {"key text one byte short", DiscoveryRequest(key.substr(0, 242), "")},
        {"largest datagram", std::vector<uint8_t>(65507, 0x33)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        _peer.Send(_port, c.datagram);
        EXPECT_FALSE(_peer.Receive(NoReplyWaitMs));
        EXPECT_TRUE(_client.IsListening());
    }
    _peer.Send(_port, DiscoveryRequest(key, "account-1"));
    auto reply = _peer.Receive(ReplyTimeoutMs);
    ASSERT_TRUE(reply);
    EXPECT_EQ(OpenReply(_rsa, *reply), Interfaces::ComputerXml::Write(_computer));
    std::lock_guard lock(_mutex);
    EXPECT_TRUE(_received.empty());
}

TEST_F(DiscoveryListener, BareConnectionRequestRaisesEventAndStopsListener) {
    _peer.Send(_port, ConnectionRequestBytes(_computer));
    auto request = WaitForRequest();
    ASSERT_TRUE(request);
    // With no byte after the identifier the platform defaults to Primary and Encrypt is expected
    // true, although the record was built with false.
    EXPECT_EQ(request->Platform, Interfaces::Platform::Primary);
    EXPECT_TRUE(request->Encrypt);
    // The listener already counts as stopped while handlers run, which is what lets a handler
    // start it again.
    EXPECT_FALSE(_listeningDuringEvent);
    EXPECT_TRUE(WaitUntilStopped());
    // No more answers until the next StartListening.
    _peer.Send(_port, DiscoveryRequest(_rsa.PublicXml(), "account-1"));
    EXPECT_FALSE(_peer.Receive(NoReplyWaitMs));
}

// The next registration's listener may start before this one is disposed: once a connection
// request has stopped it, the port is free again.
TEST_F(DiscoveryListener, ConnectionRequestReleasesThePortForTheNextListener) {
    _peer.Send(_port, ConnectionRequestBytes(_computer));
    ASSERT_TRUE(WaitForRequest());
    ASSERT_TRUE(WaitUntilStopped());
    ComputerDiscoveryClient next(_port);
    EXPECT_TRUE(next.StartListening({"account-1"}, _computer));
    ASSERT_TRUE(next.IsListening()) << "the stopped listener still holds its port";
    _peer.Send(_port, DiscoveryRequest(_rsa.PublicXml(), "account-1"));
    EXPECT_TRUE(_peer.Receive(ReplyTimeoutMs));
}

TEST_F(DiscoveryListener, ConnectionRequestCarriesPlatformAndTheRecordsEncryptFlag) {
    // Byte 1 selects Secondary; the two bytes after it are expected to be ignored.
    _peer.Send(_port, ConnectionRequestBytes(_computer, {1, 0xEE, 0xEE}));
    auto request = WaitForRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Platform, Interfaces::Platform::Secondary);
    EXPECT_FALSE(request->Encrypt);  // the record's EncryptLocalTraffic
}

TEST_F(DiscoveryListener, StopWakesTheListenerAndRestartUsesANewSessionKey) {
    _peer.Send(_port, DiscoveryRequest(_rsa.PublicXml(), "account-1"));
    auto first = _peer.Receive(ReplyTimeoutMs);
    ASSERT_TRUE(first);
    auto started = std::chrono::steady_clock::now();
    _client.StopListening();
    // The listener may be blocked waiting for a datagram, so a stop that did not wake it would
    // hang or run past this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(_client.IsListening());
    _client.StopListening();  // nothing to stop

    _client.StartListening({"account-1"}, _computer);
    ASSERT_TRUE(_client.IsListening());
    // The restart may have bound another port, so _port is no longer valid here.
    _peer.Send(_client.LocalPort(), DiscoveryRequest(_rsa.PublicXml(), "account-1"));
    auto second = _peer.Receive(ReplyTimeoutMs);
    ASSERT_TRUE(second);
    EXPECT_NE(std::vector<uint8_t>(first->begin() + 128, first->end()),
              std::vector<uint8_t>(second->begin() + 128, second->end()));
    EXPECT_EQ(OpenReply(_rsa, *second), OpenReply(_rsa, *first));
}

TEST_F(DiscoveryListener, HandlerMayStopOrRestartTheListener) {
    // A handler on the listener's own thread must not deadlock by joining itself.
    auto again = _client.ConnectionRequest.Subscribe([this](const ConnectionRequestEventArgs&) {
        _client.StopListening();
        _client.StartListening({"account-1"}, _computer);
    });
    _peer.Send(_port, ConnectionRequestBytes(_computer));
    ASSERT_TRUE(WaitForRequest());
    // The fixture's handler can signal before this test's handler has restarted the listener, so
    // poll instead of checking once.
    for (int i = 0; i < 500 && !_client.IsListening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(_client.IsListening());
    again.Dispose();
    _peer.Send(_client.LocalPort(), DiscoveryRequest(_rsa.PublicXml(), "account-1"));
    EXPECT_TRUE(_peer.Receive(ReplyTimeoutMs));
}

TEST(DiscoveryClientTest, TakenPortLeavesNoListener) {
    ComputerDiscoveryClient first(0);
    auto computer = HalyardTest::SampleComputer(true);
    first.StartListening({"a"}, computer);
    ASSERT_TRUE(first.IsListening());
    ComputerDiscoveryClient second(first.LocalPort());
    EXPECT_FALSE(second.StartListening({"a"}, computer));
    EXPECT_FALSE(second.IsListening());
    second.Dispose();
    first.Dispose();
    EXPECT_FALSE(first.IsListening());
}

TEST(DiscoveryClientTest, ConfiguredDiscoveryKeyReplacesTheBuiltInOne) {
    const std::vector<uint8_t> key(32, 0x61), iv(16, 0x62);
    ComputerDiscoveryClient client(0, key, iv);
    auto computer = HalyardTest::SampleComputer(true);
    client.StartListening({"a"}, computer);
    RsaKey rsa;
    UdpPeer peer;
    peer.Send(client.LocalPort(), DiscoveryRequest(rsa.PublicXml(), "a"));
    EXPECT_FALSE(peer.Receive(NoReplyWaitMs));
    peer.Send(client.LocalPort(), DiscoveryRequest(rsa.PublicXml(), "a", key, iv));
    auto reply = peer.Receive(ReplyTimeoutMs);
    ASSERT_TRUE(reply);
    EXPECT_EQ(OpenReply(rsa, *reply), Interfaces::ComputerXml::Write(computer));
}

TEST(DiscoveryResponderTest, ComputerMessageIsOneChunkStreamOfTheRecord) {
    auto computer = HalyardTest::SampleComputer(true);
    std::array<uint8_t, 48> keyAndIv{};
    auto body = DiscoveryResponder::CreateComputerMessage(computer, keyAndIv);
    std::array<uint8_t, 48> other{};
    EXPECT_NE(DiscoveryResponder::CreateComputerMessage(computer, other), body);
    EXPECT_NE(keyAndIv, other);
    auto provider =
        std::make_shared<Interfaces::AesCryptoProvider>(std::vector<uint8_t>(keyAndIv.begin(), keyAndIv.begin() + 32),
                                                        std::vector<uint8_t>(keyAndIv.begin() + 32, keyAndIv.end()));
    AesStream stream(std::make_shared<Core::MemoryStream>(body), provider);
    std::vector<uint8_t> plain(body.size());
    size_t n = stream.Read(plain);
    EXPECT_EQ(std::string(plain.begin(), plain.begin() + n), Interfaces::ComputerXml::Write(computer));
}

}  // namespace
