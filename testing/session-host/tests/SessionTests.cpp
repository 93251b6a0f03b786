// Whole sessions on loopback: the real session managers, channel clients, AES, registry client and
// discovery against the emulated headset, registry service and rendezvous server. Each case runs
// in a process of its own (the managers are static).
#include <gtest/gtest.h>

#include <Halyard/Interfaces/Base64.h>
#include <Halyard/Kestrel/Slim/Keys.h>
#include <Halyard/Mobile/Shared/SharedMobileSettings.h>
#include <Halyard/Mobile/Shared/SharedStreamerSettings.h>
#include <Halyard/Networking/ComputerDiscoveryClient.h>
#include <Halyard/Networking/FrameMetadataV2.h>  // before the shared records (name lookup of Kestrel)
#include <Halyard/Streamer/Common/Managers/DiscoveryManager.h>
#include <Halyard/Streamer/Common/Settings/DynamicSettings.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>
#include <Halyard/Streamer/Common/Size2Extensions.h>
#include <Halyard/Testing/Headset/HeadsetDiscovery.h>
#include <Halyard/Testing/HeadsetEmulator/HeadsetEmulator.h>
#include <Halyard/Testing/Registry/RegistryEmulator.h>
#include <Halyard/Testing/Rendezvous/RendezvousServer.h>
#include <Halyard/Testing/SessionHost/SessionHost.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <Halyard/Networking/Testing/FreePort.h>

#include <WaitUntil.h>
#include "Isolated.h"
#include "MonitorRecorder.h"

using namespace Halyard;
using namespace Halyard::Testing;
using namespace Halyard::Testing::SessionHost;
using namespace Halyard::Testing::HeadsetEmulator;
using Streamer::Common::Settings::DynamicSettings;
using Streamer::Common::Settings::StreamerSettings;
using namespace std::chrono_literals;

namespace {

using Key = Halyard::Kestrel::Slim::Keys;

// Other checkouts on the same machine run these tests too, and the port lock only orders the
// cases of one test run: every process takes a block of 50 ports of its own and its own account,
// so two runs never answer each other's headsets. (The streamer's fixed ports are only defaults.)
// The blocks lie between the ports other tests claim (20000-31999) and the system's ephemeral
// range (from 32768), so no other listener or outgoing connection can share them: the channels
// listen with port reuse, so a shared port would split the headset's connections between two
// programs. A block is held across processes the way FreePort holds a port, and one whose ports
// still linger from an earlier case (TIME_WAIT) is passed over: the headset dials from fixed ports.
constexpr int FirstBlockPort = 32000, BlockSize = 50, BlockCount = 15, PortsUsed = 45;

int ClaimPortBlock() {
    int first = static_cast<int>(::getpid() % BlockCount);
    for (int tried = 0; tried < BlockCount; ++tried) {
        int base = FirstBlockPort + ((first + tried) % BlockCount) * BlockSize;
        if (!Networking::Testing::detail::ClaimAcrossProcesses(base)) continue;
        bool free = true;
        for (int p = base; p < base + PortsUsed && free; ++p)
            free = Networking::Testing::detail::Bindable(SOCK_STREAM, p) &&
                   Networking::Testing::detail::Bindable(SOCK_DGRAM, p);
        if (free) return base;
        // Busy: the claim stays with this process, which never needs a second block.
    }
    throw std::runtime_error("no free block of session test ports");
}

int PortBase() {
    static const int base = ClaimPortBlock();
    return base;
}
std::string AccountLower() { return "headset.account." + std::to_string(::getpid()); }
std::string Account() { return "Headset.Account." + std::to_string(::getpid()); }

SessionHostOptions HostOptions() {
    SessionHostOptions o;
    o.Account = Account();
    int b = PortBase();
    o.Connection.MessagingPort = b;
    o.Connection.DataPort = b + 10;
    o.Connection.VideoPort = b + 20;
    o.Connection.AudioPort = b + 30;
    o.Connection.ServerMessagingPort = b + 1;
    o.Connection.ServerDataPort = b + 11;
    o.Connection.ServerVideoPort = b + 21;
    o.Connection.ServerAudioPort = b + 31;
    o.DiscoveryPort = b + 40;
    o.Connection.RegistrationRetryDelay = 200ms;
    o.Connection.Timings.PeerAttemptTimeoutMs = 10000;
    o.Connection.Timings.PeerInfoTimeoutMs = 10000;
    o.LogToConsole = std::getenv("HALYARD_SESSION_LOG") != nullptr;
    return o;
}

HeadsetEmulatorOptions HeadsetOptions() {
    HeadsetEmulatorOptions o;
    o.AccountId = AccountLower();
    int b = PortBase();
    o.StreamerPorts = {b, b + 10, b + 20, b + 30};
    o.DiscoveryPort = b + 40;
    o.LocalPorts = {b + 41, b + 42, b + 43, b + 44};
    return o;
}

using Halyard::Testing::WaitUntil;

size_t IndexOf(const std::vector<std::string>& calls, const std::string& call, size_t from = 0) {
    for (size_t i = from; i < calls.size(); ++i)
        if (calls[i] == call) return i;
    return std::string::npos;
}

// Connects the emulated headset on the local route once the streamer is on the server.
std::unique_ptr<Testing::HeadsetEmulator::HeadsetEmulator> ConnectLocalHeadset(
    HeadsetEmulatorOptions options = HeadsetOptions()) {
    auto headset = std::make_unique<Testing::HeadsetEmulator::HeadsetEmulator>(options);
    auto computer = headset->Discover(20s);
    if (!computer) return nullptr;
    headset->ConnectLocal(*computer);
    headset->RunSession();
    return headset;
}

}  // namespace

TEST(SessionTests, LocalRouteWholeSession) {
    RunIsolated([] {
        auto options = HostOptions();
        Testing::SessionHost::SessionHost host(options);
        // A display larger than the headset's limit, to see the fitted capture size.
        host.Video->SetMonitors({Fakes::FakeVideoHelper::Monitor("Wide", 0, 3840, 2160)}, false);
        host.Start();
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s)) << "never reached the rendezvous server";

        auto headset = ConnectLocalHeadset();
        ASSERT_NE(headset, nullptr) << "discovery got no answer";
        ASSERT_TRUE(WaitUntil([] { return DynamicSettings::Default().IsConnected.Get(); }));
        ASSERT_TRUE(headset->WaitFor([](const HeadsetStats& s) { return s.Frames >= 10 && s.AudioPackets >= 10; }))
            << headset->Summary();

        auto calls = host.Log->Calls();
        auto icon1 = IndexOf(calls, "SetIcon(1)"), icon2 = IndexOf(calls, "SetIcon(2)");
        EXPECT_NE(icon1, std::string::npos);
        EXPECT_NE(icon2, std::string::npos);
        EXPECT_LT(icon1, icon2);
        auto speaker = IndexOf(calls, "SetStreamingAudioDevice(Speaker)");
        auto microphone = IndexOf(calls, "SetStreamingAudioDevice(Microphone)");
        ASSERT_NE(speaker, std::string::npos);
        EXPECT_LT(speaker, microphone);

        int maxWidth = 0, maxHeight = 0;
        Mobile::Shared::SharedMobileSettings::Default().GetMaxDesktopResolution(maxWidth, maxHeight);
        auto fitted = Streamer::Common::Size2Extensions::Fit({3840, 2160}, {maxWidth, maxHeight});
        EXPECT_NE(IndexOf(calls, "SetCaptureSession(Wide,0,1," + std::to_string(fitted.Width) + "x" +
                                     std::to_string(fitted.Height) + ",60)"),
                  std::string::npos)
            << ::testing::PrintToString(calls);

        auto stats = headset->Stats();
        ASSERT_FALSE(stats.Formats.empty());
        EXPECT_EQ(stats.FramesBeforeFirstFormat, 0);
        EXPECT_EQ(stats.Formats[0].Width, fitted.Width);
        EXPECT_EQ(stats.Formats[0].Height, fitted.Height);
        EXPECT_EQ(stats.Formats[0].Codec, 1);  // Automatic means AppServices::PreferredCodec (H264)
        EXPECT_EQ(stats.Formats[0].BoundsWidth, 3840);
        EXPECT_EQ(stats.CorruptFrames, 0);
        EXPECT_EQ(stats.CorruptAudio, 0);
        EXPECT_EQ(stats.AudioBytes, stats.AudioPackets * 960);  // 964-byte packets: length and 960 bytes
        EXPECT_EQ(stats.ProbeBytes, 5000000);
        ASSERT_FALSE(stats.StreamerSettings.empty());
        EXPECT_EQ(stats.MessageTypes.front(), 15);  // the streamer's settings first

        // Connected: the registration is dropped once and discovery stops.
        ASSERT_TRUE(WaitUntil([&] { return host.RegistryService()->UnregisteredIds().size() >= 1; }));
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(host.RegistryService()->UnregisteredIds().size(), 1u);
        EXPECT_FALSE(Streamer::Common::Managers::DiscoveryManager::IsListening());
        headset->Disconnect();
    });
}

namespace {

// The headset's side of the server route: it learns the registration from the registry the way
// the real headset would (here: the emulator's record of what it issued).
void ServerRoute(bool allowRemote) {
    auto options = HostOptions();
    options.AllowRemoteConnections = allowRemote;
    Testing::SessionHost::SessionHost host(options);
    host.Start();
    ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
    auto tokens = host.RegistryService()->IssuedTokens();
    ASSERT_FALSE(tokens.empty());
    auto token = tokens.back();
    int rotation = StreamerSettings::Default().ServerRotation.Get();
    auto* rendezvous = host.RendezvousService();
    ChannelPorts serverPorts{rendezvous->PortFor(Rendezvous::Channel::Messaging, rotation),
                             rendezvous->PortFor(Rendezvous::Channel::Data, rotation),
                             rendezvous->PortFor(Rendezvous::Channel::Video, rotation),
                             rendezvous->PortFor(Rendezvous::Channel::Audio, rotation)};

    Testing::HeadsetEmulator::HeadsetEmulator headset(HeadsetOptions());
    headset.ConnectThroughServer("127.0.0.1", serverPorts, token.ConnectionID,
                                 std::make_shared<Interfaces::AesCryptoProvider>(token.Key, token.IV), true);
    headset.RunSession();
    ASSERT_TRUE(WaitUntil([] { return DynamicSettings::Default().IsConnected.Get(); }));
    ASSERT_TRUE(headset.WaitFor([](const HeadsetStats& s) { return s.Frames >= 5; })) << headset.Summary();
    auto stats = headset.Stats();
    EXPECT_EQ(stats.FramesBeforeFirstFormat, 0);
    EXPECT_EQ(stats.CorruptFrames, 0);
    EXPECT_TRUE(host.Log->WaitForCount("SetIcon(2)", 1, 5s));
    ASSERT_TRUE(WaitUntil([&] { return host.RegistryService()->UnregisteredIds().size() == 1; }));
    EXPECT_EQ(host.RegistryService()->UnregisteredIds().front(), token.ConnectionID);
    headset.Disconnect();
}

}  // namespace

TEST(SessionTests, ServerRouteWithRemoteConnectionsAllowed) {
    RunIsolated([] { ServerRoute(true); });
}

TEST(SessionTests, ServerRouteWithRemoteConnectionsRefusedOnlyListens) {
    RunIsolated([] { ServerRoute(false); });
}

TEST(SessionTests, LocalRouteWorksWithTheRegistryUnreachable) {
    RunIsolated([] {
        auto options = HostOptions();
        options.StartRegistry = false;
        Testing::SessionHost::SessionHost host(options);
        host.Start();
        // Discovery starts before the registration lock, so the headset finds the streamer anyway.
        auto headset = ConnectLocalHeadset();
        ASSERT_NE(headset, nullptr);
        ASSERT_TRUE(WaitUntil([] { return DynamicSettings::Default().IsConnected.Get(); }));
        EXPECT_TRUE(headset->WaitFor([](const HeadsetStats& s) { return s.Frames >= 3; })) << headset->Summary();
        EXPECT_EQ(host.Log->Count("SetIcon(1)"), 0u);
        headset->Disconnect();
    });
}

namespace {

using Networking::ComputerDiscoveryClient;
using Bytes = std::vector<uint8_t>;

Bytes Filled(size_t size, uint8_t first) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i * 7);
    return bytes;
}

struct DiscoveryKeyCase {
    const char* name;
    // What the settings file holds; nothing: the member is left out.
    std::optional<std::string> keyText, ivText;
    // The pair a headset must use to be answered, and one that must get no answer.
    Bytes acceptedKey, acceptedIV, refusedKey, refusedIV;
    bool errorLogged;
};

const Bytes OwnKey = Filled(32, 0x11), OwnIV = Filled(16, 0x61);

const DiscoveryKeyCase DiscoveryKeyCases[] = {
    {"OwnKeyAndIV", Interfaces::Base64::Encode(OwnKey), Interfaces::Base64::Encode(OwnIV), OwnKey, OwnIV,
     ComputerDiscoveryClient::BuiltInDiscoveryKey(), ComputerDiscoveryClient::BuiltInDiscoveryIV(), false},
    {"OwnIVOnly", std::nullopt, Interfaces::Base64::Encode(OwnIV), ComputerDiscoveryClient::BuiltInDiscoveryKey(),
     OwnIV, ComputerDiscoveryClient::BuiltInDiscoveryKey(), ComputerDiscoveryClient::BuiltInDiscoveryIV(), false},
    // Refused values fall back to the built-in ones, which every shipped headset uses.
    {"KeyOfTheWrongLength", Interfaces::Base64::Encode(Filled(16, 0x11)), std::nullopt,
     ComputerDiscoveryClient::BuiltInDiscoveryKey(), ComputerDiscoveryClient::BuiltInDiscoveryIV(), Filled(32, 0x11),
     ComputerDiscoveryClient::BuiltInDiscoveryIV(), true},
    {"IVThatIsNotBase64", std::nullopt, std::string("not base64 at all!"),
     ComputerDiscoveryClient::BuiltInDiscoveryKey(), ComputerDiscoveryClient::BuiltInDiscoveryIV(), OwnKey, OwnIV,
     true},
};

void PrintTo(const DiscoveryKeyCase& c, std::ostream* os) { *os << c.name; }

class DiscoveryKeySettingTests : public ::testing::TestWithParam<DiscoveryKeyCase> {};

}  // namespace

// The discovery key and IV come from the streamer's settings file: the listener answers headsets
// that use the configured pair only, and the local route then works as usual.
TEST_P(DiscoveryKeySettingTests, ListenerAnswersTheConfiguredKeyOnly) {
    const auto& c = GetParam();
    RunIsolated([&c] {
        auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(5000);
        spdlog::default_logger()->sinks().push_back(ring);
        spdlog::default_logger()->set_level(spdlog::level::debug);

        auto folder = std::filesystem::temp_directory_path() / ("halyard-discovery-key-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        {
            std::string json = "{";
            if (c.keyText) json += "\"DiscoveryKey\": \"" + *c.keyText + "\"";
            if (c.ivText) json += std::string(c.keyText ? ", " : "") + "\"DiscoveryIV\": \"" + *c.ivText + "\"";
            std::ofstream(folder / "StreamerSettings.json") << json << "}";
        }
        auto options = HostOptions();
        options.SettingsFolder = folder;
        {
            Testing::SessionHost::SessionHost host(options);
            host.Start();
            ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
            ASSERT_TRUE(Streamer::Common::Managers::DiscoveryManager::IsListening());
            Networking::IPEndPoint streamer{Networking::IPAddress::Loopback(), HeadsetOptions().DiscoveryPort};

            Headset::HeadsetDiscovery refused(c.refusedKey, c.refusedIV);
            EXPECT_FALSE(refused.Discover(streamer, AccountLower(), 1000).has_value()) << "answered another key";
            Headset::HeadsetDiscovery accepted(c.acceptedKey, c.acceptedIV);
            auto computer = accepted.Discover(streamer, AccountLower(), 10000);
            ASSERT_TRUE(computer.has_value()) << "no answer to the configured key";
            EXPECT_EQ(computer->ConnectionID,
                      Streamer::Common::Managers::DiscoveryManager::CurrentRecord()->ConnectionID);

            Testing::HeadsetEmulator::HeadsetEmulator headset(HeadsetOptions());
            headset.ConnectLocal(*computer);
            headset.RunSession();
            ASSERT_TRUE(WaitUntil([] { return DynamicSettings::Default().IsConnected.Get(); }));
            EXPECT_TRUE(headset.WaitFor([](const HeadsetStats& s) { return s.Frames >= 3; })) << headset.Summary();
            headset.Disconnect();
        }

        auto lines = ring->last_formatted();
        auto logged = [&](const std::string& text) {
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        EXPECT_EQ(logged("is not Base64 of"), c.errorLogged);
        for (const auto& secret : {Interfaces::Base64::Encode(c.acceptedKey), Interfaces::Base64::Encode(c.acceptedIV),
                                   Interfaces::Base64::Encode(OwnKey), Interfaces::Base64::Encode(OwnIV)})
            EXPECT_FALSE(logged(secret)) << "a discovery secret reached the log";
        if (c.keyText) {
            EXPECT_FALSE(logged(*c.keyText));
        }
        if (c.ivText) {
            EXPECT_FALSE(logged(*c.ivText));
        }
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscoveryKeySettingTests, ::testing::ValuesIn(DiscoveryKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

Mobile::Shared::FrameData Record(std::initializer_list<std::pair<Key, uint8_t>> keys = {},
                                 std::optional<std::tuple<float, float, bool>> mouse = std::nullopt) {
    Mobile::Shared::FrameData r{};
    int i = 0;
    for (auto [key, state] : keys) r.Keyboard.Entries[i++] = {key, state};
    if (mouse) {
        r.Mouse.IsActive = 1;
        r.Mouse.X = std::get<0>(*mouse);
        r.Mouse.Y = std::get<1>(*mouse);
        r.Mouse.LeftButton = std::get<2>(*mouse);
    }
    r.Latency = 0.0125f;
    return r;
}

struct InputCase {
    const char* name;
    std::vector<Mobile::Shared::FrameData> records;
    std::vector<std::string> keyboard;  // non-empty keyboard calls
    std::vector<std::string> mouse;
};

}  // namespace

TEST(SessionTests, InputRecordsBecomeInjectorCallsAndMicrophoneSamplesArriveInOrder) {
    RunIsolated([] {
        Testing::SessionHost::SessionHost host(HostOptions());
        host.Start();
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
        auto headset = ConnectLocalHeadset();
        ASSERT_NE(headset, nullptr);
        ASSERT_TRUE(WaitUntil([] { return DynamicSettings::Default().IsConnected.Get(); }));

        using Keys = Key;
        constexpr uint8_t Down = 1, Fresh = 3;
        const InputCase cases[] = {
            {"key hold and re-press",
             {Record({{Keys::A, Fresh}}), Record({{Keys::A, Down}}), Record({{Keys::A, Fresh}}), Record()},
             {"PressKeys(65)", "TapKeys(65)", "TapKeys(65)", "ReleaseKeys(65)"},
             {}},
            {"click and drag",
             {Record({}, {{500, 500, false}}), Record({}, {{500, 500, true}}), Record({}, {{600, 500, true}}),
              Record({}, {{600, 500, false}})},
             {},
             {"MouseMoved(500,500,-,-)", "MouseMoved(500,500,L,-)", "LeftButtonDown(500,500)",
              "MouseMoved(600,500,L,-)", "LeftButtonUp(600,500)", "MouseMoved(600,500,-,-)"}},
            {"jitter below the smoothing threshold",
             {Record({}, {{800, 800, false}}), Record({}, {{803, 798, false}}), Record({}, {{798, 802, false}})},
             {},
             {"MouseMoved(800,800,-,-)", "MouseMoved(800,800,-,-)", "MouseMoved(800,800,-,-)"}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // A pause first, so the smoothing history starts afresh with the case.
            std::this_thread::sleep_for(600ms);
            host.Keyboard->Log->Clear();
            host.Mouse->Log->Clear();
            for (const auto& r : c.records) {
                headset->SendFrameData(r);
                std::this_thread::sleep_for(20ms);  // one record per input-loop turn
            }
            EXPECT_TRUE(
                host.Keyboard->Log->WaitFor([&](const auto& calls) { return calls.size() >= c.keyboard.size(); }, 5s));
            EXPECT_TRUE(
                host.Mouse->Log->WaitFor([&](const auto& calls) { return calls.size() >= c.mouse.size(); }, 5s));
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(host.Keyboard->Log->Calls(), c.keyboard);
            EXPECT_EQ(host.Mouse->Log->Calls(), c.mouse);
        }
        EXPECT_TRUE(WaitUntil([] { return DynamicSettings::Default().Latency.Get() == 12; }));

        // Microphone samples: in order, each as sent.
        for (int i = 0; i < 20; ++i) {
            std::vector<uint8_t> sample(640, static_cast<uint8_t>(i));
            headset->SendMicrophoneSample(sample);
        }
        ASSERT_TRUE(WaitUntil([&] { return host.Microphone->SampleCount() >= 20; }));
        auto samples = host.Microphone->Samples();
        for (size_t i = 0; i < 20; ++i) {
            ASSERT_EQ(samples[i].size(), 640u);
            EXPECT_EQ(samples[i][0], static_cast<uint8_t>(i));
        }
        // A key left held when the headset goes away is released.
        host.Keyboard->Log->Clear();
        headset->SendFrameData(Record({{Keys::B, Fresh}}));
        ASSERT_TRUE(host.Keyboard->Log->WaitForCount("PressKeys(66)", 1, 5s));
        headset->DropChannel(HeadsetChannel::Data);
        EXPECT_TRUE(host.Keyboard->Log->WaitForCount("ReleaseKeys(66)", 1, 10s));
        headset->Disconnect();
    });
}

namespace {

enum class Teardown { DropChannel, FailedVideoWrite, RemoteToggle, NetworkChange, RemoveAccount };

// Each cause leads to exactly one teardown, in order, and (while an account is stored) a new
// registration with a new discovery key.
void TeardownCase(Teardown cause) {
    auto options = HostOptions();
    Testing::SessionHost::SessionHost host(options);
    host.Start();
    ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
    auto firstKey = Streamer::Common::Managers::DiscoveryManager::DiscoveryCrypto()->Key();
    size_t tokensBefore = host.RegistryService()->IssuedTokens().size();
    std::unique_ptr<Testing::HeadsetEmulator::HeadsetEmulator> headset;
    bool connected =
        cause == Teardown::DropChannel || cause == Teardown::FailedVideoWrite || cause == Teardown::RemoveAccount;
    if (connected) {
        headset = ConnectLocalHeadset();
        ASSERT_NE(headset, nullptr);
        ASSERT_TRUE(WaitUntil([] { return DynamicSettings::Default().IsConnected.Get(); }));
        ASSERT_TRUE(headset->WaitFor([](const HeadsetStats& s) { return s.Frames >= 3; }));
    }
    host.Log->Clear();
    switch (cause) {
        case Teardown::DropChannel: headset->DropChannel(HeadsetChannel::Audio); break;
        case Teardown::FailedVideoWrite: headset->DropChannel(HeadsetChannel::Video); break;
        case Teardown::RemoteToggle: StreamerSettings::Default().AllowRemoteConnections.Set(false); break;
        case Teardown::NetworkChange: host.NetworkInfo->RaiseReachabilityChanged(); break;
        case Teardown::RemoveAccount: StreamerSettings::Default().OculusID.Set(""); break;
    }
    ASSERT_TRUE(host.Log->WaitForCount("SetIcon(0)", 1, 20s)) << ::testing::PrintToString(host.Log->Calls());
    if (connected) {
        ASSERT_TRUE(host.Log->WaitForCount("RestoreAudioDevice(Microphone)", 1, 20s));
        ASSERT_TRUE(host.Log->WaitForCount("StopStream", 1, 20s));
    }
    if (cause == Teardown::RemoveAccount) {
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(host.RegistryService()->IssuedTokens().size(), tokensBefore);
        EXPECT_FALSE(Streamer::Common::Managers::DiscoveryManager::IsListening());
        // Nobody can reach the streamer with the old key any more.
        Testing::HeadsetEmulator::HeadsetEmulator late(HeadsetOptions());
        EXPECT_FALSE(late.Discover(1s).has_value());
    } else {
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s)) << "no new registration";
        EXPECT_GT(host.RegistryService()->IssuedTokens().size(), tokensBefore);
        EXPECT_NE(Streamer::Common::Managers::DiscoveryManager::DiscoveryCrypto()->Key(), firstKey);
    }
    auto calls = host.Log->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetIcon(0)"), 1) << ::testing::PrintToString(calls);
    if (connected) {
        // The disconnection order: capture disposed, display mode and audio devices restored,
        // microphone stopped.
        auto end = IndexOf(calls, "EndSession");
        auto speaker = IndexOf(calls, "RestoreAudioDevice(Speaker)");
        auto microphone = IndexOf(calls, "RestoreAudioDevice(Microphone)");
        auto stop = IndexOf(calls, "StopStream");
        ASSERT_NE(end, std::string::npos);
        EXPECT_LT(end, speaker);
        EXPECT_LT(speaker, microphone);
        EXPECT_LT(microphone, stop);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "EndSession"), 1);
        EXPECT_TRUE(host.Capture->Last()->IsDisposed());
    }
    if (headset) headset->Disconnect();
}

}  // namespace

TEST(SessionTeardownTests, DroppedChannel) {
    RunIsolated([] { TeardownCase(Teardown::DropChannel); });
}
TEST(SessionTeardownTests, FailedVideoWriteOnTheEncoderThreadDoesNotHang) {
    RunIsolated([] { TeardownCase(Teardown::FailedVideoWrite); });
}
TEST(SessionTeardownTests, RemoteConnectionsToggledWhileOnTheServer) {
    RunIsolated([] { TeardownCase(Teardown::RemoteToggle); });
}
TEST(SessionTeardownTests, NetworkChangeWithoutAHeadset) {
    RunIsolated([] { TeardownCase(Teardown::NetworkChange); });
}
TEST(SessionTeardownTests, RemovedAccountStopsDiscoveryAndDoesNotRegisterAgain) {
    RunIsolated([] { TeardownCase(Teardown::RemoveAccount); });
}

TEST(SessionTests, CapturePipelineReplacesSessionsInOrderAndDropsFramesDuringVideoFiles) {
    RunIsolated([] {
        Testing::SessionHost::SessionHost host(HostOptions());
        host.Start();
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
        auto headset = ConnectLocalHeadset();
        ASSERT_NE(headset, nullptr);
        ASSERT_TRUE(headset->WaitFor([](const HeadsetStats& s) { return s.Frames >= 3; })) << headset->Summary();

        // A new codec: the old session is disposed before the new one is made, and the new
        // format is announced before the new session starts.
        host.Log->Clear();
        StreamerSettings::Default().PreferredCodec.Set(Networking::VideoCodec::HEVC);
        ASSERT_TRUE(host.Log->WaitForCount("StartCapture#2", 1, 10s));
        auto calls = host.Log->Calls();
        auto disposed = IndexOf(calls, "Dispose#1");
        size_t made = std::string::npos;
        for (size_t i = 0; i < calls.size() && made == std::string::npos; ++i)
            if (calls[i].rfind("SetCaptureSession(L,2,1,", 0) == 0) made = i;
        ASSERT_NE(disposed, std::string::npos) << ::testing::PrintToString(calls);
        ASSERT_NE(made, std::string::npos) << ::testing::PrintToString(calls);
        EXPECT_LT(disposed, made);
        ASSERT_TRUE(headset->WaitFor([](const HeadsetStats& s) { return s.Formats.size() >= 2; }));
        EXPECT_EQ(headset->Stats().Formats[1].Codec, 2);

        // Another display selected (message 25): a session for it.
        headset->SendMessage(Networking::MessageType::SwitchMonitor);
        ASSERT_TRUE(host.Log->WaitForCount("SetCaptureSession(R,", 1, 10s));
        ASSERT_TRUE(headset->WaitFor([](const HeadsetStats& s) { return s.Formats.size() >= 3; }));
        EXPECT_EQ(headset->Stats().Formats[2].BoundsX, 1920);

        // While a video file plays, desktop frames are not written.
        Mobile::Shared::SharedStreamerSettings::Default().StreamingSource.Set(Networking::StreamingSource::VideoFile);
        auto dropped = Streamer::Common::Managers::StreamerManager::FramesDropped();
        std::this_thread::sleep_for(300ms);
        auto framesDuring = headset->Stats().Frames;
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(headset->Stats().Frames, framesDuring);
        EXPECT_GT(Streamer::Common::Managers::StreamerManager::FramesDropped(), dropped);
        Mobile::Shared::SharedStreamerSettings::Default().StreamingSource.Set(Networking::StreamingSource::Desktop);
        EXPECT_TRUE(headset->WaitFor([&](const HeadsetStats& s) { return s.Frames > framesDuring; }, 5s));
        headset->Disconnect();
    });
}

// The headset's microphone on the real playback device around a video file: back on the desktop it
// is heard again at once, not only when the playback restarts itself after 1000 blocks (10 s).
TEST(SessionTests, MicrophoneIsHeardAgainRightAfterAVideoFile) {
    if (!std::getenv("PULSE_SERVER")) {
        if (std::getenv("HALYARD_REQUIRE_SERVICES")) FAIL() << "PULSE_SERVER is not set";
        GTEST_SKIP() << "needs the test audio server";
    }
    RunIsolated([] {
        ::unsetenv("DISPLAY");  // only the audio services are the real ones
        auto options = HostOptions();
        options.RealPlatform = true;
        Testing::SessionHost::SessionHost host(options);
        host.Start();
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
        auto headset = ConnectLocalHeadset();
        ASSERT_NE(headset, nullptr);
        ASSERT_TRUE(WaitUntil([] { return DynamicSettings::Default().IsConnected.Get(); }));

        // The headset speaks all along: a 440 Hz tone in 10 ms samples at its real pace.
        std::atomic<bool> speaking{true};
        std::thread speaker([&] {
            std::vector<uint8_t> sample(320);
            double phase = 0;
            auto next = std::chrono::steady_clock::now();
            while (speaking) {
                for (size_t i = 0; i < sample.size() / 2; ++i) {
                    auto v = static_cast<int16_t>(std::lround(8000 * std::sin(phase)));
                    phase += 2 * M_PI * 440 / 16000;
                    sample[2 * i] = static_cast<uint8_t>(v & 0xff);
                    sample[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
                }
                headset->SendMicrophoneSample(sample);
                next += 10ms;
                std::this_thread::sleep_until(next);
            }
        });
        // Listened to in 100 ms fragments, so the count of samples tells when they were heard. A
        // new playback stream on an idle null sink is heard only once the sink's clock reaches
        // what it rendered ahead (up to 2 s), so each part is given 4 s.
        Testing::MonitorRecorder recorder("mic_play.monitor", 3200);
        ASSERT_TRUE(recorder.Error().empty()) << recorder.Error();
        std::this_thread::sleep_for(4s);
        // A video file plays and stops again, as the video library switches the streaming mode.
        DynamicSettings::Default().StreamingMode.Set(Networking::StreamingSource::VideoFile);
        std::this_thread::sleep_for(500ms);
        DynamicSettings::Default().StreamingMode.Set(Networking::StreamingSource::Desktop);
        size_t returned = recorder.Count();
        std::this_thread::sleep_for(4500ms);
        auto heard = recorder.Stop();
        ASSERT_GT(returned, 0u);
        // A tone of amplitude 8000 has an RMS of about 5660 and crosses zero 880 times a second.
        auto before = Testing::FindLoudest({heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(returned)});
        EXPECT_GT(before.Rms, 3000) << "not heard while streaming the desktop";
        // What reaches the recorder lags a little: the sound before the return may still arrive in
        // the first half second after it.
        size_t settled = std::min(heard.size(), returned + 8000);
        auto after = Testing::FindLoudest({heard.begin() + static_cast<std::ptrdiff_t>(settled), heard.end()});
        EXPECT_GT(after.Rms, 3000) << "not heard again after the video file (" << heard.size() - settled << " samples)";
        EXPECT_NEAR(after.CrossingsPerSecond, 880, 90);

        speaking = false;
        speaker.join();
        headset->Disconnect();
    });
}

TEST(SessionRegistrationTests, RemovingTheAccountStopsDiscoveryAndARetryingRegistration) {
    RunIsolated([] {
        auto options = HostOptions();
        Testing::SessionHost::SessionHost host(options);
        host.Start();
        host.RegistryService()->SetDefaultReply(Registry::ScriptedReply::Fault("registry is down"));
        ASSERT_TRUE(host.RegistryService()->WaitForCalls(2, 20s));
        ASSERT_TRUE(Streamer::Common::Managers::DiscoveryManager::IsListening());
        auto record = Streamer::Common::Managers::DiscoveryManager::CurrentRecord();

        StreamerSettings::Default().OculusID.Set("");
        ASSERT_TRUE(WaitUntil([] { return !Streamer::Common::Managers::DiscoveryManager::IsListening(); }, 5s));
        std::this_thread::sleep_for(300ms);  // a retry already under way may still finish
        auto calls = host.RegistryService()->Calls().size();
        std::this_thread::sleep_for(1s);  // five retry delays
        EXPECT_EQ(host.RegistryService()->Calls().size(), calls) << "the registration kept retrying";
        Testing::HeadsetEmulator::HeadsetEmulator late(HeadsetOptions());
        EXPECT_FALSE(late.Discover(1s).has_value()) << "discovery still answered";
        EXPECT_EQ(host.Log->Count("SetIcon(1)"), 0u);
    });
}

TEST(SessionRegistrationTests, UnusableRepliesAreRetriedUntilARegistrationSucceeds) {
    RunIsolated([] {
        auto options = HostOptions();
        Testing::SessionHost::SessionHost host(options);
        // Before the first attempt: garbage, a fault, an HTTP error, then the emulator succeeds.
        host.RegistryService()->ScriptNextReplies({Registry::ScriptedReply::Garbage(),
                                                   Registry::ScriptedReply::Fault("busy"),
                                                   Registry::ScriptedReply::HttpError(503)});
        host.Start();
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s)) << "the registration stopped for good";
        EXPECT_GE(host.RegistryService()->Calls().size(), 4u);
        EXPECT_EQ(host.RegistryService()->IssuedTokens().size(), 1u);
    });
}

TEST(SessionRegistrationTests, RefusedRendezvousServerBacksOffOnlyAfterEveryRotationFailed) {
    RunIsolated([] {
        auto options = HostOptions();
        options.StartRendezvous = false;  // nothing listens on the server ports
        options.Connection.ServerHost = "127.0.0.1";
        Testing::SessionHost::SessionHost host(options);
        host.Start();
        using Streamer::Common::Managers::ConnectionManager;
        ASSERT_TRUE(WaitUntil([] { return ConnectionManager::ConsecutiveServerFailures() >= 6; }, 20s));
        EXPECT_GT(ConnectionManager::NextReconnectDelay(), std::chrono::milliseconds(5));
        // Once backing off, registrations slow down instead of storming the registry.
        auto before = host.RegistryService()->IssuedTokens().size();
        std::this_thread::sleep_for(1500ms);
        auto during = host.RegistryService()->IssuedTokens().size() - before;
        EXPECT_LE(during, 6u) << "registrations in 1.5 s while backing off";
        // Each failed registration was dropped again.
        EXPECT_GE(host.RegistryService()->UnregisteredIds().size() + 2, host.RegistryService()->IssuedTokens().size());
    });
}

namespace {

enum class FailedAttempt { DroppedBeforeReport, SilentUntilDeadline };

// A local attempt that fails: the headset closes its messaging channel before it reports a
// bandwidth, or connects the four channels and then sends nothing. The attempt's tear-down is held
// until the reconnection has registered again and is back on the server, as a slow thread would
// be; ending late, it must leave that newer registration and its discovery listener alone.
void FailedAttemptCase(FailedAttempt how) {
    using Streamer::Common::Managers::ConnectionManager;
    using Streamer::Common::Managers::DiscoveryManager;
    auto options = HostOptions();
    options.AutoAdjustBitrate = false;  // an empty probe: a silent headset cannot stall its write
    options.Connection.BandwidthReportTimeout = 1500ms;
    struct Hold {
        std::function<bool()> newerRegistration;
        std::atomic<bool> armed{true};
        std::atomic<bool> sawNewer{false};
    };
    auto hold = std::make_shared<Hold>();
    options.Connection.PeerAttemptEnding = [hold] {
        if (!hold->armed.exchange(false)) return;
        hold->sawNewer = WaitUntil(hold->newerRegistration, 20s);
    };
    Testing::SessionHost::SessionHost host(options);
    hold->newerRegistration = [&host] { return host.Log->Count("SetIcon(1)") >= 2 && DiscoveryManager::IsListening(); };
    host.Start();
    ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
    int ended = ConnectionManager::PeerAttemptsEnded();

    Testing::HeadsetEmulator::HeadsetEmulator first(HeadsetOptions());
    auto computer = first.Discover(20s);
    ASSERT_TRUE(computer.has_value());
    first.ConnectLocal(*computer);
    if (how == FailedAttempt::DroppedBeforeReport) first.DropChannel(HeadsetChannel::Messaging);
    ASSERT_TRUE(WaitUntil([&] { return ConnectionManager::PeerAttemptsEnded() > ended; }, 40s));
    EXPECT_TRUE(hold->sawNewer) << "no new registration while the failed attempt was held";
    EXPECT_FALSE(DynamicSettings::Default().IsConnected.Get());
    EXPECT_EQ(host.Log->Count("SetIcon(2)"), 0u);

    // The newer registration stands: still registered, and discovery answers with its key.
    EXPECT_TRUE(DiscoveryManager::IsListening()) << "the ended attempt stopped the newer listener";
    auto tokens = host.RegistryService()->IssuedTokens();
    ASSERT_GE(tokens.size(), 2u);
    auto dropped = host.RegistryService()->UnregisteredIds();
    EXPECT_EQ(std::count(dropped.begin(), dropped.end(), tokens.back().ConnectionID), 0)
        << "the ended attempt dropped the newer registration";
    first.Disconnect();

    auto second = ConnectLocalHeadset();
    ASSERT_NE(second, nullptr) << "discovery got no answer after the failed attempt";
    ASSERT_TRUE(WaitUntil([] { return DynamicSettings::Default().IsConnected.Get(); }));
    EXPECT_TRUE(second->WaitFor([](const HeadsetStats& s) { return s.Frames >= 3; })) << second->Summary();
    second->Disconnect();
}

}  // namespace

TEST(SessionRecoveryTests, AFailedAttemptEndingLateLeavesTheNewerRegistration) {
    RunIsolated([] { FailedAttemptCase(FailedAttempt::DroppedBeforeReport); });
}
TEST(SessionRecoveryTests, ASilentHeadsetIsDroppedAtTheDeadlineAndDiscoveryAnswersAgain) {
    RunIsolated([] { FailedAttemptCase(FailedAttempt::SilentUntilDeadline); });
}

// The program's quit: a running session ends through its usual tear-down, a registration is
// dropped, discovery stops, and nothing registers again afterwards.
namespace {

void ShutdownCase(bool withHeadset) {
    using Streamer::Common::Managers::ConnectionManager;
    using Streamer::Common::Managers::DiscoveryManager;
    Testing::SessionHost::SessionHost host(HostOptions());
    host.Start();
    ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
    auto token = host.RegistryService()->IssuedTokens().back();
    std::unique_ptr<Testing::HeadsetEmulator::HeadsetEmulator> headset;
    if (withHeadset) {
        headset = ConnectLocalHeadset();
        ASSERT_NE(headset, nullptr);
        ASSERT_TRUE(WaitUntil([] { return DynamicSettings::Default().IsConnected.Get(); }));
    }
    host.Log->Clear();

    ConnectionManager::Shutdown();
    // The tear-down has run by the time Shutdown returns.
    EXPECT_FALSE(DynamicSettings::Default().IsConnected.Get());
    EXPECT_FALSE(DiscoveryManager::IsListening());
    auto calls = host.Log->Calls();
    size_t restores = withHeadset ? 1 : 0;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "EndSession"), restores) << ::testing::PrintToString(calls);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "RestoreAudioDevice(Speaker)"), restores);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "RestoreAudioDevice(Microphone)"), restores);
    ASSERT_TRUE(WaitUntil([&] {
        auto ids = host.RegistryService()->UnregisteredIds();
        return std::count(ids.begin(), ids.end(), token.ConnectionID) == 1;
    })) << "the registration was not dropped";
    auto issued = host.RegistryService()->IssuedTokens().size();
    std::this_thread::sleep_for(500ms);  // a hundred reconnection delays
    EXPECT_EQ(host.RegistryService()->IssuedTokens().size(), issued) << "registered again after the quit";
    EXPECT_FALSE(DiscoveryManager::IsListening());
    EXPECT_EQ(host.Log->Count("SetIcon(1)"), 0u);
    if (headset) headset->Disconnect();
}

}  // namespace

TEST(SessionRecoveryTests, ShutdownOnTheServerLeavesTheRegistryAndRegistersNoMore) {
    RunIsolated([] { ShutdownCase(false); });
}
TEST(SessionRecoveryTests, ShutdownDuringASessionEndsItThroughItsTearDown) {
    RunIsolated([] { ShutdownCase(true); });
}
