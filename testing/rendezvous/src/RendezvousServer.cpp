#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/AesStream.h>
#include <Halyard/Networking/SocketStream.h>
#include <Halyard/Testing/Rendezvous/RendezvousServer.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

namespace Halyard::Testing::Rendezvous {

using namespace Halyard::Networking;

// What one connection needs to be paired. It is shared because the peer's thread writes to this
// stream while the connection's own thread is still reading from it; all fields are set before it
// enters _waiting.
struct RendezvousServer::Pending {
    std::shared_ptr<Socket> socket;
    std::shared_ptr<Core::Stream> stream;
    IPEndPoint observed;
};

namespace {

// Message 1: type, Int32 payload length, then the endpoint (length byte 4, the octets last
// first, the port as Int32 big-endian) and one flag byte.
std::vector<uint8_t> PeerInfoFrame(const IPEndPoint& endpoint, bool flag) {
    std::vector<uint8_t> frame;
    auto bytes = endpoint.Address.Bytes();
    const bool v4 = !endpoint.Address.IsV6();
    // Counts what follows the length field: address with its length byte, port and flag. That is 5
    // + 4 + 1 = 10 for IPv4 and 17 + 4 + 1 = 22 for IPv6, so whole frames are 15 and 27 bytes
    // long.
    const uint32_t payload = (v4 ? 5u : 17u) + 4u + 1u;
    frame.push_back(1);
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(uint8_t(payload >> shift));
    if (v4) {
        frame.push_back(4);
        // Only IPv4 is reversed: a.b.c.d goes out as d, c, b, a, while the IPv6 bytes below keep
        // their order.
        for (int i = 3; i >= 0; --i) frame.push_back(bytes[i]);
    } else {
        frame.push_back(16);
        frame.insert(frame.end(), bytes.begin(), bytes.end());
    }
    // Port 38811 is 0x979B and goes out as 00 00 97 9B.
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(uint8_t(uint32_t(endpoint.Port) >> shift));
    frame.push_back(flag ? 1 : 0);
    return frame;
}

}  // namespace

RendezvousServer::RendezvousServer(RendezvousOptions options) : _options(std::move(options)) {}

// Destroying a std::thread that is still joinable ends the process, so the threads are joined
// first.
RendezvousServer::~RendezvousServer() { Stop(); }

void RendezvousServer::AddRegistration(std::vector<uint8_t> connectionId,
                                       std::shared_ptr<Interfaces::AesCryptoProvider> aes) {
    std::lock_guard lock(_mutex);
    // A second call with the same identifier replaces the key. Connections that already looked
    // theirs up hold their own pointer and are not affected.
    _registrations[std::move(connectionId)] = std::move(aes);
}

void RendezvousServer::RemoveRegistration(const std::vector<uint8_t>& connectionId) {
    std::lock_guard lock(_mutex);
    _registrations.erase(connectionId);
}

int RendezvousServer::PortFor(Channel channel, int rotation) const {
    // The enum value is the index into BasePorts, so the two orders must agree. With the default
    // ports, Video at rotation 2 is 38831 + 2 = 38833.
    return _options.BasePorts[static_cast<size_t>(channel)] + rotation;
}

void RendezvousServer::Start() {
    std::lock_guard lock(_mutex);
    if (_started) throw Core::InvalidOperationException("The rendezvous server was started already.");
    _started = true;
    std::vector<std::tuple<Channel, int, std::shared_ptr<Socket>>> bound;
    for (int c = 0; c < 4; ++c) {
        for (int rotation : _options.Rotations) {
            auto channel = static_cast<Channel>(c);
            int port = PortFor(channel, rotation);
            auto listener = Socket::CreateTcp();
            listener->SetReuseAddress(true);
            listener->Bind({_options.BindAddress, port});
            listener->Listen();
            bound.emplace_back(channel, port, listener);
        }
    }
    for (auto& [channel, port, listener] : bound) {
        _listeners.push_back(listener);
        _threads.emplace_back(
            [this, channel = channel, port = port, listener = listener] { AcceptLoop(channel, port, listener); });
    }
}

void RendezvousServer::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(_mutex);
        _stopped = true;
        for (auto& listener : _listeners) listener->Dispose();
        for (auto& weak : _connections)
            if (auto socket = weak.lock()) socket->Dispose();
    }
    // Serving threads may still add threads until they see the stop; join until none is left.
    for (;;) {
        {
            std::lock_guard lock(_mutex);
            threads.swap(_threads);
        }
        if (threads.empty()) break;
        // Joined without the lock, because the threads need _mutex themselves to finish.
        for (auto& thread : threads) thread.join();
        threads.clear();
    }
}

void RendezvousServer::Track(std::shared_ptr<Socket> socket) {
    std::lock_guard lock(_mutex);
    // Entries of closed connections are dropped with each new one, so the list does not grow with
    // the number of clients ever served.
    std::erase_if(_connections, [](const auto& weak) { return weak.expired(); });
    _connections.push_back(socket);
    // Stop may have walked _connections before this socket was added; it would then stay open and
    // its thread could block the join.
    if (_stopped) socket->Dispose();
}

void RendezvousServer::AcceptLoop(Channel channel, int port, std::shared_ptr<Socket> listener) {
    for (;;) {
        std::shared_ptr<Socket> accepted;
        try {
            accepted = listener->Accept();
        } catch (const std::exception& e) {
            spdlog::debug("Rendezvous accept failed: {}", e.what());
        }
        // An exception and a null result both end the loop, and with it the serving of new clients
        // on this port.
        if (!accepted) return;
        Track(accepted);
        std::lock_guard lock(_mutex);
        // The flag and _threads are checked and changed under one lock, so a Serve thread is
        // either in the list Stop joins or never started.
        if (_stopped) {
            accepted->Dispose();
            return;
        }
        _threads.emplace_back([this, channel, port, accepted] { Serve(channel, port, accepted); });
    }
}

void RendezvousServer::Serve(Channel channel, int port, std::shared_ptr<Socket> socket) {
    // Counts the drop but leaves closing the socket to the caller. A waiter in WaitForPairings
    // wakes up too, finds its own condition unchanged and goes on waiting.
    auto reject = [&](const char* why) {
        spdlog::debug("Rendezvous dropped a connection: {}", why);
        std::lock_guard lock(_mutex);
        ++_rejected;
        _changed.notify_all();
    };
    auto pending = std::make_shared<Pending>();
    pending->socket = socket;
    std::vector<uint8_t> id(_options.ConnectionIdLength);
    std::shared_ptr<Interfaces::AesCryptoProvider> aes;
    try {
        socket->SetReceiveTimeout(_options.IdentifierTimeoutMs);
        auto plain = std::make_shared<SocketStream>(socket);
        plain->ReadExactly(id);
        // The limit covers only the identifier; a client may have to wait much longer than that
        // for its peer.
        socket->SetReceiveTimeout(0);
        {
            std::lock_guard lock(_mutex);
            auto found = _registrations.find(id);
            if (found != _registrations.end()) aes = found->second;
        }
        if (!aes) {
            reject("unknown identifier");
            socket->Dispose();
            return;
        }
        pending->stream = std::make_shared<AesStream>(plain, aes);
        pending->observed = socket->RemoteEndPoint().value_or(IPEndPoint{});
    } catch (const std::exception& e) {
        reject(e.what());
        socket->Dispose();
        return;
    }

    // The port is part of the key, so the same identifier arriving on another channel or rotation
    // does not match.
    const auto key = std::make_pair(port, id);
    std::shared_ptr<Pending> other;
    {
        std::lock_guard lock(_mutex);
        // Lookup and removal share one lock, so a waiting connection is handed to one peer only. A
        // third connection with the same key finds the slot empty and waits for a fourth.
        auto found = _waiting.find(key);
        if (found != _waiting.end()) {
            other = found->second;
            _waiting.erase(found);
        } else {
            _waiting[key] = pending;
        }
    }
    if (other) {
        try {
            auto toOther = PeerInfoFrame(pending->observed, _options.PeerInfoFlag);
            auto toThis = PeerInfoFrame(other->observed, _options.PeerInfoFlag);
            other->stream->Write(toOther);
            pending->stream->Write(toThis);
        } catch (const std::exception& e) {
            spdlog::debug("Rendezvous could not send a peer message: {}", e.what());
        }
        std::lock_guard lock(_mutex);
        // The parked connection came first, so its endpoint goes into First.
        _pairings.push_back({channel, port, other->observed, pending->observed});
        _changed.notify_all();
    }

    // Hold the connection until the client leaves; whatever it sends is ignored.
    try {
        uint8_t scratch[256];
        // Ends when the client closes, or when Stop disposes the socket under the read.
        while (pending->stream->Read(scratch) > 0) {
        }
    } catch (const std::exception&) {
    }
    {
        std::lock_guard lock(_mutex);
        auto found = _waiting.find(key);
        // The pointer is compared because the slot may belong to someone else by now: once this
        // connection was paired, a later one with the same key may have parked there.
        if (found != _waiting.end() && found->second == pending) _waiting.erase(found);
    }
    socket->Dispose();
}

std::vector<Pairing> RendezvousServer::Pairings() const {
    std::lock_guard lock(_mutex);
    return _pairings;
}

bool RendezvousServer::WaitForPairings(size_t count, int timeoutMs) const {
    std::unique_lock lock(_mutex);
    // Pairings made before the call count as well, so a late caller returns at once. False means
    // the time ran out.
    return _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return _pairings.size() >= count; });
}

size_t RendezvousServer::RejectedCount() const {
    std::lock_guard lock(_mutex);
    return _rejected;
}

}  // namespace Halyard::Testing::Rendezvous
