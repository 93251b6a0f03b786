#pragma once
// What the session test files share: their ports, accounts and options, and the local headset.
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

namespace SessionTestSupport {

using Key = Halyard::Kestrel::Slim::Keys;

// Other checkouts on the same machine run these tests too, and the port lock only orders the
// cases of one test run: every process takes a block of ports of its own and its own account, so
// two runs never answer each other's headsets. (The streamer's fixed ports are only defaults.)
inline int PortBase() {
    static const int base = Networking::Testing::FreePortBlock();
    return base;
}
inline std::string AccountLower() { return "headset.account." + std::to_string(::getpid()); }
inline std::string Account() { return "Headset.Account." + std::to_string(::getpid()); }

inline SessionHostOptions HostOptions() {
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

inline HeadsetEmulatorOptions HeadsetOptions() {
    HeadsetEmulatorOptions o;
    o.AccountId = AccountLower();
    int b = PortBase();
    o.StreamerPorts = {b, b + 10, b + 20, b + 30};
    o.DiscoveryPort = b + 40;
    o.LocalPorts = {b + 41, b + 42, b + 43, b + 44};
    return o;
}

using Halyard::Testing::WaitUntil;

inline size_t IndexOf(const std::vector<std::string>& calls, const std::string& call, size_t from = 0) {
    for (size_t i = from; i < calls.size(); ++i)
        if (calls[i] == call) return i;
    return std::string::npos;
}

// Connects the emulated headset on the local route once the streamer is on the server.
inline std::unique_ptr<Testing::HeadsetEmulator::HeadsetEmulator> ConnectLocalHeadset(
    HeadsetEmulatorOptions options = HeadsetOptions()) {
    auto headset = std::make_unique<Testing::HeadsetEmulator::HeadsetEmulator>(options);
    auto computer = headset->Discover(20s);
    if (!computer) return nullptr;
    headset->ConnectLocal(*computer);
    headset->RunSession();
    return headset;
}

}  // namespace SessionTestSupport

using namespace SessionTestSupport;
