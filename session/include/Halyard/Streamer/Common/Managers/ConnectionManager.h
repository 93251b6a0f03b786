#pragma once
// Keeps the streamer reachable for the headset of the stored account: registration with the
// registry service, the messaging channel's rendezvous-server connection, tear-down and
// reconnection, and the session-level messages. One set of channel clients for the process.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Halyard/Core/Task.h>
#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Interfaces/IComputerRegistry.h>
#include <Halyard/Networking/ConnectionStatus.h>
#include <Halyard/Networking/IPEndPoint.h>
#include <Halyard/Networking/NetClient.h>

namespace Halyard::Networking {
class NetMessagingClient;
class NetDataClient;
class NetVideoClient;
class NetAudioClient;
class NetMessage;
}  // namespace Halyard::Networking

namespace Halyard::Streamer::Common::Managers {

// Ports, addresses and time constants; the defaults are the protocol's values. Tests and the
// session host change them before Initialize.
struct ConnectionManagerOptions {
    int MessagingPort = 38810;
    int DataPort = 38820;
    int VideoPort = 38830;
    int AudioPort = 38840;
    // Rendezvous-server ports before the rotation is added.
    int ServerMessagingPort = 38811;
    int ServerDataPort = 38821;
    int ServerVideoPort = 38831;
    int ServerAudioPort = 38841;
    std::string ServerHost;  // empty: the transport's default
    std::chrono::milliseconds RegistrationRetryDelay{3000};
    std::chrono::milliseconds ReconnectDelay{5};
    // After this many server connections failed in a row (every rotation offset tried), the
    // reconnection backs off, doubling from BackoffStart up to BackoffLimit.
    int FailuresBeforeBackoff = 6;
    std::chrono::milliseconds BackoffStart{250};
    std::chrono::milliseconds BackoffLimit{4000};
    Networking::NetClientTimings Timings{};
    // How long a connected headset may take to report its measured bandwidth before the attempt
    // is torn down and the streamer registers again (the transport's peer time-out).
    std::chrono::milliseconds BandwidthReportTimeout{20000};
    // Runs at the end of every peer connection attempt, right before it leaves the registry and
    // stops discovery; tests hold it there to let a newer registration happen first.
    std::function<void()> PeerAttemptEnding;
    // The registry service; empty address: the service's published one.
    std::string RegistryAddress;
    std::string RegistryCaFile;
    // Replaces the web service (tests that need no HTTPS).
    std::shared_ptr<Interfaces::IComputerRegistry> Registry;
};

class ConnectionManager {
public:
    ConnectionManager() = delete;

    // Before Initialize; later calls have no effect on what was created.
    static void Configure(ConnectionManagerOptions options);
    static const ConnectionManagerOptions& Options();

    static std::shared_ptr<Networking::NetMessagingClient> MessagingClient();
    static std::shared_ptr<Networking::NetDataClient> DataClient();
    static std::shared_ptr<Networking::NetVideoClient> VideoClient();
    static std::shared_ptr<Networking::NetAudioClient> AudioClient();
    static Networking::ConnectionStatus Status();

    // Once per process.
    static void Initialize();
    // Registration and server connection on a pool thread.
    static Core::Task<> ConnectToServerAsync();
    // Forgets the account, stops discovery and any registration still retrying, then disconnects.
    static Core::Task<> DisconnectAsync();
    // Connects the four channels to a headset: the server route with a connection identifier, the
    // local route without.
    static Core::Task<> ConnectToPeerAsync(std::optional<std::vector<uint8_t>> connectionId,
                                           std::optional<Networking::IPEndPoint> peer,
                                           std::shared_ptr<Interfaces::AesCryptoProvider> aes);
    // At quit: nothing registers again; a running session ends through its usual tear-down (which
    // puts the display modes and audio devices back), discovery stops and the registration is
    // dropped (waiting a moment for the registry's reply). Returns once the tear-down has run.
    static void Shutdown();
    // Takes the current registration and tells the registry to drop it; null when there was none.
    static std::optional<Core::Task<bool>> UnregisterComputer();

    // Counters for tests and diagnostics.
    static int RegistrationCount();
    static int ConsecutiveServerFailures();
    // Peer connection attempts that have ended, their tear-down included.
    static int PeerAttemptsEnded();
    static std::chrono::milliseconds NextReconnectDelay();
};

}  // namespace Halyard::Streamer::Common::Managers
