// Registration, recovery after a failed attempt, and shutdown of the headless streamer.
#include "SessionTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <map>

TEST(SessionRegistrationTests, RemovingTheAccountStopsDiscoveryAndARetryingRegistration) {
    RunIsolated([] {
        using Streamer::Common::Managers::ConnectionManager;
        using Streamer::Common::Managers::DiscoveryManager;
        auto options = HostOptions();
        Testing::SessionHost::SessionHost host(options);
        auto registry = host.RegistryService();
        registry->SetDefaultReply(Registry::ScriptedReply::Fault("registry is down"));
        auto registerCalls = [&] {
            auto calls = registry->Calls();
            return static_cast<int>(
                std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.Operation == "Register"; }));
        };
        host.Start();
        ASSERT_TRUE(registry->WaitForCalls(2, 20s));
        ASSERT_TRUE(DiscoveryManager::IsListening());

        StreamerSettings::Default().OculusID.Set("");
        ASSERT_TRUE(WaitUntil([] { return !DiscoveryManager::IsListening(); }, 5s));
        // Every attempt begun so far has reached the registry and had its fault. From here on the
        // registry accepts: a registration that kept retrying would now succeed.
        ASSERT_TRUE(WaitUntil([&] { return registerCalls() == ConnectionManager::RegistrationCount(); }, 10s))
            << registerCalls() << " of " << ConnectionManager::RegistrationCount() << " attempts reached the registry";
        registry->SetDefaultReply(Registry::ScriptedReply::Succeed());
        auto calls = registerCalls();
        std::this_thread::sleep_for(1s);  // five retry delays
        EXPECT_EQ(registerCalls(), calls) << "the registration kept retrying";
        EXPECT_TRUE(registry->IssuedTokens().empty()) << "registered without an account";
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
        using Streamer::Common::Managers::ConnectionManager;
        const int rotations = options.Connection.FailuresBeforeBackoff;
        const auto plain = options.Connection.ReconnectDelay;
        // The delay after each count of failures in a row, read while the count stood still.
        std::map<int, std::chrono::milliseconds> delays;
        host.Start();
        ASSERT_TRUE(WaitUntil(
            [&] {
                int failures = ConnectionManager::ConsecutiveServerFailures();
                auto delay = ConnectionManager::NextReconnectDelay();
                if (ConnectionManager::ConsecutiveServerFailures() == failures && !delays.contains(failures))
                    delays[failures] = delay;
                return failures >= rotations;
            },
            20s));
        // Until every rotation offset was tried, the next one follows at once.
        for (const auto& [failures, delay] : delays) {
            if (failures >= rotations) continue;
            EXPECT_EQ(delay, plain) << "backing off after " << failures << " failures";
        }
        EXPECT_GE(delays.size(), 2u) << "too few failure counts seen";
        EXPECT_GT(ConnectionManager::NextReconnectDelay(), plain);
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
        std::atomic<std::chrono::steady_clock::time_point> endingAt{};
    };
    auto hold = std::make_shared<Hold>();
    options.Connection.PeerAttemptEnding = [hold] {
        if (!hold->armed.exchange(false)) return;
        hold->endingAt = std::chrono::steady_clock::now();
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
    auto connectedAt = std::chrono::steady_clock::now();
    if (how == FailedAttempt::DroppedBeforeReport) first.DropChannel(HeadsetChannel::Messaging);
    ASSERT_TRUE(WaitUntil([&] { return ConnectionManager::PeerAttemptsEnded() > ended; }, 40s));
    if (how == FailedAttempt::SilentUntilDeadline) {
        // The deadline asked for, not the transport's default: never before it, and no later than
        // a loaded machine adds.
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(hold->endingAt.load() - connectedAt);
        EXPECT_GE(waited, options.Connection.BandwidthReportTimeout - 300ms);
        EXPECT_LE(waited, options.Connection.BandwidthReportTimeout + 6s);
    }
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

TEST(SessionRecoveryTests, ShutdownWaitsForATearDownAlreadyUnderWayOnAnotherThread) {
    RunIsolated([] {
        using Streamer::Common::Managers::ConnectionManager;
        Testing::SessionHost::SessionHost host(HostOptions());
        host.Start();
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
        auto headset = ConnectLocalHeadset();
        ASSERT_NE(headset, nullptr);
        ASSERT_TRUE(WaitUntil([] { return DynamicSettings::Default().IsConnected.Get(); }));
        host.Log->Clear();

        // The headset leaves and its tear-down, on the channel's thread, is held in the display
        // restore until Shutdown has returned (or at most 1.5 s, so a waiting Shutdown sees it end).
        std::atomic<bool> armed{true}, held{false}, shutdownReturned{false};
        host.Video->OnEndSession = [&] {
            if (!armed.exchange(false)) return;
            held = true;
            WaitUntil([&] { return shutdownReturned.load(); }, 1500ms);
        };
        headset->Disconnect();
        ASSERT_TRUE(WaitUntil([&] { return held.load(); }));

        ConnectionManager::Shutdown();
        shutdownReturned = true;
        auto calls = host.Log->Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "EndSession"), 1) << ::testing::PrintToString(calls);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "RestoreAudioDevice(Speaker)"), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "RestoreAudioDevice(Microphone)"), 1);
        host.Log->WaitForCount("RestoreAudioDevice(Microphone)", 1, 5s);
        host.Video->OnEndSession = nullptr;
    });
}

// Another program holds the discovery port when the streamer registers: the failure is logged, the
// server route comes up regardless, and discovery starts as soon as the port is free again.
TEST(SessionRecoveryTests, ADiscoveryPortTakenAtRegistrationIsLoggedAndRetried) {
    RunIsolated([] {
        using Streamer::Common::Managers::DiscoveryManager;
        auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(5000);
        spdlog::default_logger()->sinks().push_back(ring);
        auto logged = [&ring](const std::string& text) {
            auto lines = ring->last_formatted();
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        int taken = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(taken, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(HeadsetOptions().DiscoveryPort));
        ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

        Testing::SessionHost::SessionHost host(HostOptions());
        host.Start();
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
        EXPECT_TRUE(WaitUntil([&] { return logged("Local discovery could not start"); }, 5s));
        EXPECT_FALSE(DiscoveryManager::IsListening());
        std::this_thread::sleep_for(500ms);  // a few retries, all refused
        EXPECT_FALSE(DiscoveryManager::IsListening());

        ::close(taken);
        ASSERT_TRUE(WaitUntil([] { return DiscoveryManager::IsListening(); }, 10s)) << "discovery never started";
        auto headset = ConnectLocalHeadset();
        ASSERT_NE(headset, nullptr) << "discovery got no answer once the port was free";
        EXPECT_TRUE(WaitUntil([] { return DynamicSettings::Default().IsConnected.Get(); }));
        headset->Disconnect();
    });
}

// Two registrations starting discovery at the same moment: the newer listener is the one that runs,
// bound and answering with the newer record, never a listener that lost the port to the older one.
TEST(SessionRecoveryTests, RacingRegistrationsLeaveTheNewerListenerAnswering) {
    RunIsolated([] {
        using Streamer::Common::Managers::DiscoveryManager;
        Testing::SessionHost::SessionHost host(HostOptions());
        host.Start();
        ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            std::atomic<int> ready{0};
            auto registerNow = [&] {
                ++ready;
                while (ready < 2) std::this_thread::yield();
                DiscoveryManager::RegisterComputer("racing", "", Interfaces::OS::MacOS, AccountLower());
            };
            std::thread a(registerNow), b(registerNow);
            a.join();
            b.join();
            ASSERT_TRUE(DiscoveryManager::IsListening());
            Testing::HeadsetEmulator::HeadsetEmulator headset(HeadsetOptions());
            auto computer = headset.Discover(5s);
            ASSERT_TRUE(computer.has_value()) << "nobody answers discovery";
            EXPECT_EQ(computer->ConnectionID, DiscoveryManager::CurrentRecord()->ConnectionID);
        }
    });
}

// A channel the headset resets after the four connected: the attempt ends without a session, and the
// streamer's log says which channel went and why, not only that the headset left.
TEST(SessionRecoveryTests, AChannelResetBeforeTheSessionStartsIsLoggedWithItsReason) {
    struct Case {
        HeadsetChannel channel;
        const char* name;
        int port;  // offset of the streamer's channel port from the block's base
    };
    for (auto c : {Case{HeadsetChannel::Video, "video", 20}, Case{HeadsetChannel::Audio, "audio", 30},
                   Case{HeadsetChannel::Data, "data", 10}}) {
        SCOPED_TRACE(c.name);
        RunIsolated([c] {
            using Streamer::Common::Managers::ConnectionManager;
            auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(5000);
            spdlog::default_logger()->sinks().push_back(ring);
            auto lines = [&ring] {
                std::string all;
                for (const auto& l : ring->last_formatted()) all += l;
                return all;
            };
            auto options = HostOptions();
            options.LogToConsole = false;       // the session's lines go to the ring
            options.AutoAdjustBitrate = false;  // an empty probe: the write cannot meet the reset
            options.Connection.BandwidthReportTimeout = 3s;
            Testing::SessionHost::SessionHost host(options);
            host.Start();
            ASSERT_TRUE(host.Log->WaitForCount("SetIcon(1)", 1, 20s));
            int ended = ConnectionManager::PeerAttemptsEnded();

            Testing::HeadsetEmulator::HeadsetEmulator headset(HeadsetOptions());
            auto computer = headset.Discover(20s);
            ASSERT_TRUE(computer.has_value());
            headset.ConnectLocal(*computer);
            headset.DropChannel(c.channel);  // the headset's release resets the connection
            try {
                headset.RunSession();
            } catch (const std::exception&) {
                // Without its data channel the headset never reads the probe.
            }
            ASSERT_TRUE(WaitUntil([&] { return ConnectionManager::PeerAttemptsEnded() > ended; }, 20s));
            EXPECT_FALSE(DynamicSettings::Default().IsConnected.Get());
            EXPECT_EQ(host.Log->Count("SetIcon(2)"), 0u);
            auto log = lines();
            // A reset that arrives while the streamer's attempt still looks at the connection it has
            // just won ends that connection inside the attempt, which says so and punches on.
            // A reset that comes before the streamer accepted the connection leaves the attempt
            // listening on, until its time is up.
            bool lostInTheAttempt =
                log.find(fmt::format("The channel of port {} lost the connection it had just won",
                                     PortBase() + c.port)) != std::string::npos ||
                log.find(fmt::format("The channel of port {} accepted a connection that was already reset",
                                     PortBase() + c.port)) != std::string::npos;
            if (c.channel == HeadsetChannel::Data) {
                // The probe's write meets the reset, or the probe's send finds the channel gone, or
                // it went out before the reset and the report's deadline ends the attempt.
                bool said = lostInTheAttempt ||
                            log.find("The data channel disconnected; the session ends") != std::string::npos ||
                            log.find("reported no measured bandwidth in time") != std::string::npos;
                EXPECT_TRUE(said) << log;
            } else if (!lostInTheAttempt) {
                EXPECT_NE(log.find(fmt::format("The connection test found the {} channel closed", c.name)),
                          std::string::npos)
                    << log;
                EXPECT_NE(log.find(fmt::format("The channel of port {} disconnects (ConnectedToPeer): its "
                                               "connection failed: Connection reset by peer",
                                               PortBase() + c.port)),
                          std::string::npos)
                    << log;
            }
            headset.Disconnect();
        });
    }
}
