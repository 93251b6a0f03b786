#pragma once
// A stand-in for the rendezvous server: per channel and rotation it listens on base port +
// rotation, reads the connection identifier in clear, switches to the AES chunk stream with that
// registration's key, pairs the two connections that came with the same identifier on the same
// port and sends each the peer message with the other's observed endpoint.
#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Networking/IPEndPoint.h>
#include <Halyard/Networking/Socket.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Halyard::Testing::Rendezvous {

enum class Channel { Messaging = 0, Data = 1, Video = 2, Audio = 3 };

struct RendezvousOptions {
    Networking::IPAddress BindAddress = Networking::IPAddress::Loopback();
    // Base ports of the four channels; each listens on base + rotation.
    std::array<int, 4> BasePorts{38811, 38821, 38831, 38841};
    std::vector<int> Rotations{0, 1, 2, 3, 4, 5};
    size_t ConnectionIdLength = 16;
    // A connection that has not sent its identifier by then is dropped.
    int IdentifierTimeoutMs = 5000;
    // The flag byte sent after the endpoint in every peer message.
    bool PeerInfoFlag = false;
};

// One pairing the server made.
struct Pairing {
    Rendezvous::Channel Channel;
    int Port;
    Networking::IPEndPoint First;   // observed endpoint of the side that came first
    Networking::IPEndPoint Second;  // and of the side that came second
};

class RendezvousServer {
public:
    explicit RendezvousServer(RendezvousOptions options = {});
    ~RendezvousServer();
    RendezvousServer(const RendezvousServer&) = delete;
    RendezvousServer& operator=(const RendezvousServer&) = delete;

    // The key with which connections sending this identifier are encrypted.
    void AddRegistration(std::vector<uint8_t> connectionId, std::shared_ptr<Interfaces::AesCryptoProvider> aes);
    void RemoveRegistration(const std::vector<uint8_t>& connectionId);

    // Binds every listening port (SocketException when one is taken) and starts serving.
    void Start();
    // Closes every listener and connection and joins every thread. Idempotent.
    void Stop();

    int PortFor(Channel channel, int rotation) const;
    std::vector<Pairing> Pairings() const;
    // Waits until at least count pairings were made.
    bool WaitForPairings(size_t count, int timeoutMs) const;
    // Connections that were dropped: unknown identifier, timeout, bad stream.
    size_t RejectedCount() const;

private:
    struct Pending;
    void AcceptLoop(Channel channel, int port, std::shared_ptr<Networking::Socket> listener);
    void Serve(Channel channel, int port, std::shared_ptr<Networking::Socket> socket);
    void Track(std::shared_ptr<Networking::Socket> socket);

    const RendezvousOptions _options;
    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::map<std::vector<uint8_t>, std::shared_ptr<Interfaces::AesCryptoProvider>> _registrations;
    std::map<std::pair<int, std::vector<uint8_t>>, std::shared_ptr<Pending>> _waiting;
    std::vector<std::shared_ptr<Networking::Socket>> _listeners;
    std::vector<std::weak_ptr<Networking::Socket>> _connections;
    std::vector<std::thread> _threads;
    std::vector<Pairing> _pairings;
    size_t _rejected = 0;
    bool _stopped = false;
    bool _started = false;
};

}  // namespace Halyard::Testing::Rendezvous
