// Whole sessions on loopback: the real session managers, channel clients, AES, registry client and
// discovery against the emulated headset, registry service and rendezvous server. Each case runs
// in a process of its own (the managers are static).
#include "SessionTestSupport.h"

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

// With automatic bitrate off the headset gets an empty probe, and the session comes up all the same.
TEST(SessionTests, AutomaticBitrateOffSendsAnEmptyProbe) {
    RunIsolated([] {
        auto options = HostOptions();
        options.AutoAdjustBitrate = false;
        Testing::SessionHost::SessionHost host(options);
        host.Start();
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
        auto headset = ConnectLocalHeadset();
        ASSERT_NE(headset, nullptr);
        ASSERT_TRUE(WaitUntil([] { return DynamicSettings::Default().IsConnected.Get(); }));
        EXPECT_TRUE(headset->WaitFor([](const HeadsetStats& s) { return s.Frames >= 3; })) << headset->Summary();
        EXPECT_EQ(headset->Stats().ProbeBytes, 0);
        EXPECT_FALSE(Mobile::Shared::SharedStreamerSettings::Default().AutoAdjustBitrate.Get());
        headset->Disconnect();
    });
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

// Gives a recognisable pattern that depends only on the two arguments: byte i is first + 7 * i,
// cut to 8 bits. Filled(3, 0x61) is 0x61, 0x68, 0x6F. The same start with a smaller size gives a
// prefix of the longer pattern, so Filled(16, 0x11) is the first half of Filled(32, 0x11).
Bytes Filled(size_t size, uint8_t first) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i * 7);
    return bytes;
}

// One settings file and what must follow from it. The texts go into the file as they are, while
// the byte pairs are what a headset uses on the wire, so a case can pair an unusable text with the
// built-in values expected in its place.
struct DiscoveryKeyCase {
    const char* name;
    // What the settings file holds; nothing: the member is left out.
    std::optional<std::string> keyText, ivText;
    // The pair a headset must use to be answered, and one that must get no answer.
    Bytes acceptedKey, acceptedIV, refusedKey, refusedIV;
    bool errorLogged;
};

// These must stay above the table: objects at namespace scope are initialised in the order in
// which a file defines them, and the table copies both while the program starts.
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

// gtest finds this by argument-dependent lookup when it prints a parameter. Without it the struct
// would be shown as a dump of its raw bytes.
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

// The case name becomes the end of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DiscoveryKeySettingTests, ::testing::ValuesIn(DiscoveryKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

Mobile::Shared::FrameData Record(std::initializer_list<std::pair<Key, uint8_t>> keys = {},
                                 std::optional<std::tuple<float, float, bool>> mouse = std::nullopt) {
    // Value initialisation zeroes the record, so unused key entries are empty and a record without
    // a mouse has IsActive 0. The keys fill the entries from the front, and the caller must not
    // pass more than fit.
    Mobile::Shared::FrameData r{};
    int i = 0;
    for (auto [key, state] : keys) r.Keyboard.Entries[i++] = {key, state};
    if (mouse) {
        r.Mouse.IsActive = 1;
        r.Mouse.X = std::get<0>(*mouse);
        r.Mouse.Y = std::get<1>(*mouse);
        r.Mouse.LeftButton = std::get<2>(*mouse);
    }
    // 0.0125 * 1000 is 12.5, and the input case expects the Latency setting to end up as 12. Each
    // record carries it, so any of them will do for that check.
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
        int turn = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // A pause first, so the smoothing history starts afresh with the case.
            std::this_thread::sleep_for(600ms);
            host.Keyboard->Log->Clear();
            host.Mouse->Log->Clear();
            for (auto r : c.records) {
                // A latency of the record's own shows when the input loop has handled it.
                r.Latency = 0.002f * static_cast<float>(50 + ++turn);
                const int handled = Streamer::Common::Managers::StreamerManager::LatencyMilliseconds(r.Latency);
                headset->SendFrameData(r);
                ASSERT_TRUE(WaitUntil([&] { return DynamicSettings::Default().Latency.Get() == handled; }, 10s))
                    << "record " << turn << " was not handled";
            }
            EXPECT_TRUE(
                host.Keyboard->Log->WaitFor([&](const auto& calls) { return calls.size() >= c.keyboard.size(); }, 5s));
            EXPECT_TRUE(
                host.Mouse->Log->WaitFor([&](const auto& calls) { return calls.size() >= c.mouse.size(); }, 5s));
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(host.Keyboard->Log->Calls(), c.keyboard);
            EXPECT_EQ(host.Mouse->Log->Calls(), c.mouse);
        }
        // The headset's measured latency (12.5 ms) as the session shows it.
        headset->SendFrameData(Record());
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
