#pragma once
#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Event.h>
#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Interfaces/Computer.h>
#include <Halyard/Networking/ConnectionRequestEventArgs.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Halyard::Networking {

// Lets a headset on the local network find this computer (discovery requests, answered for the
// linked accounts) and ask it to connect (connection requests). Listens on UDP.
class ComputerDiscoveryClient : public Core::IDisposable {
public:
    static constexpr int DefaultPort = 38850;

    // The discovery key and IV shared by every headset and streamer. They are the defaults of
    // the settings that a deployment may override; never log them.
    static const std::vector<uint8_t>& BuiltInDiscoveryKey();
    static const std::vector<uint8_t>& BuiltInDiscoveryIV();

    // Port 0 picks a free port (tests); LocalPort tells which.
    explicit ComputerDiscoveryClient(int port = DefaultPort);
    ComputerDiscoveryClient(int port, std::vector<uint8_t> discoveryKey, std::vector<uint8_t> discoveryIV);
    ~ComputerDiscoveryClient() override;
    ComputerDiscoveryClient(const ComputerDiscoveryClient&) = delete;
    ComputerDiscoveryClient& operator=(const ComputerDiscoveryClient&) = delete;

    // Raised on the listener's thread. After it the listener has stopped: no more discovery
    // answers until the next StartListening.
    Core::Event<const ConnectionRequestEventArgs&> ConnectionRequest;

    // Stops a running listener, then binds the UDP socket and starts a new one on its own thread.
    // A port that cannot be bound leaves no listener and returns false (logged at warning level).
    bool StartListening(std::set<std::string> linkedAccounts, const Interfaces::Computer& computer);
    // Wakes and ends the listener; nothing when there is none. Safe from a ConnectionRequest handler.
    void StopListening();
    // Searching is the headset's side: nothing is ever open here.
    void StopSearch() {}
    void Dispose() override;

    bool IsListening() const;
    // The bound port while listening, else 0.
    int LocalPort() const;

private:
    struct Listener;
    static void Run(const std::shared_ptr<Listener>& listener, ComputerDiscoveryClient* owner);

    const int _port;
    std::shared_ptr<const Interfaces::AesCryptoProvider> _discoveryCipher;
    mutable std::mutex _mutex;
    std::shared_ptr<Listener> _listener;
};

}  // namespace Halyard::Networking
