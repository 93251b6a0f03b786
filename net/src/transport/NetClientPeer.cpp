#include "ChannelStream.h"

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/ThreadPool.h>

#include <Halyard/Core/TimerQueue.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetClient.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Networking/SocketStream.h>
#include <limits>
#include <random>
#include <thread>

#include <spdlog/spdlog.h>

namespace Halyard::Networking {

using namespace Halyard::Core;

void NetClient::InstallStream(uint64_t generation, bool encrypt,
                              const std::shared_ptr<Interfaces::AesCryptoProvider>& aes) {
    if (_timings.OnPeerAttemptWon) _timings.OnPeerAttemptWon();
    {
        // A release on another thread between the win and this point has already replaced the
        // winner with an idle socket: that connection is gone, not to be reported up.
        std::lock_guard lifecycle(_lifecycleMutex);
        std::shared_ptr<Socket> socket;
        {
            std::lock_guard lock(_mutex);
            if (_generation == generation) socket = _client;
        }
        if (!socket) throw OperationCanceledException("The client was released while connecting.");
        SetStream(detail::MakeChannelStream(socket, encrypt, aes));
    }
    SetStatusFor(generation, ConnectionStatus::ConnectedToPeer);
}

Task<void> NetClient::ConnectToPeerAsServerAsync(IPAddress localAddress, std::optional<IPEndPoint> peer,
                                                 std::shared_ptr<Interfaces::AesCryptoProvider> aes, bool encrypt) {
    WorkGuard guard(this);
    auto socket = CurrentSocket();
    if (!socket || !socket->IsConnected())
        throw InvalidOperationException("The client is not connected to the rendezvous server.");
    auto attempt = PeerAttemptAsync(localAddress, peer, {}, 0);
    uint64_t generation = co_await attempt;
    InstallStream(generation, encrypt, aes);
}

Task<void> NetClient::ConnectToPeerAsServerAsync(std::vector<uint8_t> connectionId,
                                                 std::shared_ptr<Interfaces::AesCryptoProvider> aes,
                                                 IPAddress localAddress, int port, bool dialPublic, bool encrypt) {
    WorkGuard guard(this);
    auto server = ConnectToServerAsync(connectionId, aes, port);
    co_await server;
    auto receive = ReceivePeerInfoAsync();
    PeerInfo info = co_await receive;
    std::optional<IPEndPoint> peer;
    if (dialPublic) peer = info.PublicEP;
    auto attempt = PeerAttemptAsync(localAddress, peer, {}, 0);
    uint64_t generation = co_await attempt;
    InstallStream(generation, encrypt, aes);
}

Task<void> NetClient::ConnectToLocalPeerAsync(std::shared_ptr<Interfaces::AesCryptoProvider> aes,
                                              IPAddress localAddress, std::vector<IPAddress> addresses, int port,
                                              bool encrypt) {
    WorkGuard guard(this);
    auto attempt = PeerAttemptAsync(localAddress, std::nullopt, addresses, port);
    uint64_t generation = co_await attempt;
    InstallStream(generation, encrypt, aes);
}

Task<void> NetClient::ConnectToPeerAsync(IPAddress localAddress, std::optional<IPEndPoint> peer,
                                         std::vector<IPAddress> addresses, int port) {
    auto attempt = PeerAttemptAsync(localAddress, peer, std::move(addresses), port);
    co_await attempt;
}

namespace {
// The punch redials from its fixed port instead of waiting for the kernel's SYN back-off (1 s,
// then 2 s more, ...): a SYN that crossed the other side's, met the other router before its hole
// was open, or was reset by a router still tracking the last session's connection as closed, is
// followed by a new one at once. A dial waits a little longer each time, so a slow path still
// completes its handshake, and the number of dials is bounded.
// A redial moves this side on to a new sequence number. Once the peer's SYN has passed a router,
// that router lets the pair finish only on the numbers it saw, from the side that sends the
// SYN-ACK: a peer that dials once keeps its number, so whichever side finishes, the pair gets
// through. Two sides that both move on, with a SYN lost on one side's last hop, leave that
// router with a pair it drops until it forgets it (two minutes). So only the streamer redials.
constexpr int FirstPeerDialMs = 120, LongestPeerDialMs = 2000, MaxPeerDials = 400;
// A refusal comes back after one round trip (or at once on a near network). A router that still
// tracks the last session's connection as closed resets a side's SYN unless the other side's
// crosses it within the one-way delay: the pause is random, so a redialling side that keeps
// missing the other's SYNs drifts into step instead of missing forever.
int RandomMs(int from, int to) {
    thread_local std::minstd_rand random{std::random_device{}()};
    return from + static_cast<int>(random() % static_cast<unsigned>(to - from + 1));
}
std::chrono::milliseconds RefusedRedialPause() { return std::chrono::milliseconds(RandomMs(5, 60)); }
}  // namespace

void NetClient::StartDial(const std::shared_ptr<Socket>& socket, const IPEndPoint& remote,
                          const std::shared_ptr<TaskCompletionSource<bool>>& attempt,
                          std::chrono::steady_clock::time_point deadline) {
    WorkGuard guard(this);
    Forget(Task<>::Run([this, guard, socket, remote, attempt, deadline] {
        ThreadPool::BlockingScope blocking;
        // Every dial of this step is made on this one socket.
        const auto& dial = socket;
        // Not in step with the other side's redials: each side's SYN then finds the other's hole
        // open now and then, instead of always just before or just after it.
        int dialMs = RandomMs(FirstPeerDialMs * 4 / 5, FirstPeerDialMs * 6 / 5);
        // A side that dials once waits out the attempt on its first SYN (the kernel repeats it).
        const int maxDials = _timings.RedialPeer ? MaxPeerDials : 1;
        if (!_timings.RedialPeer) dialMs = std::numeric_limits<int>::max();
        for (int dials = 0; dials < maxDials && !attempt->IsCompleted(); ++dials) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            try {
                // The same socket dials again. A router that has passed this side's last SYN and
                // then the peer's (the start of a simultaneous open) takes only packets whose
                // sequence numbers follow those two; a new socket's SYN would start afresh and be
                // dropped, and so would the peer's redials, until the router forgets the pair.
                if (dials > 0) {
                    // A peer SYN that came after the last dial's time ran out has put that dial
                    // half way through a simultaneous open: finish it rather than reset it.
                    if (dial->IsConnected()) {
                        if (dial->FinishHandshake()) {
                            OnPeerConnected(dial, attempt);
                            LogIfWon(dial, "dialled, its handshake ended after its time");
                            return;
                        }
                        // Nothing came back: the peer may hold this connection as won, and
                        // dropping the dial resets it there.
                        spdlog::info("The channel of port {} gives up a dial half way through its handshake",
                                     _localEndPoint.Port);
                    }
                    dial->AbandonDial();
                }
                dial->Connect(remote, static_cast<int>(std::min<int64_t>(left.count(), dialMs)));
                OnPeerConnected(dial, attempt);
                LogIfWon(dial, dials == 0 ? "dialled" : "dialled again");
                return;
            } catch (const ObjectDisposedException&) {
                return;  // the attempt ended
            } catch (const TimeoutException&) {
                if (_timings.OnPeerDialTimedOut) _timings.OnPeerDialTimedOut();
                // The handshake may have ended since the dial's last look: the peer then holds this
                // connection as won, and closing it would end the peer's side.
                if (dial->IsEstablished()) {
                    OnPeerConnected(dial, attempt);
                    LogIfWon(dial, "dialled as its time ran out");
                    return;
                }
                dialMs = std::min(dialMs * 2, LongestPeerDialMs);
            } catch (const std::exception& e) {
                // Failed dials are expected while punching; only a success counts.
                spdlog::debug("A peer dial failed: {}", e.what());
                std::this_thread::sleep_for(RefusedRedialPause());
            }
        }
        dial->Dispose();
    }));
}

void NetClient::StartLanDial(const IPEndPoint& remote, const std::shared_ptr<TaskCompletionSource<bool>>& attempt,
                             std::chrono::steady_clock::time_point deadline) {
    WorkGuard guard(this);
    Forget(Task<>::Run([this, guard, remote, attempt, deadline] {
        ThreadPool::BlockingScope blocking;
        while (!attempt->IsCompleted()) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            try {
                auto socket = CreateClient(AnyEndPoint(), std::nullopt, _keepAlive, false, _timings);
                AddToAttempt(socket);
                socket->Connect(remote, static_cast<int>(left.count()));
                OnPeerConnected(socket, attempt);
                LogIfWon(socket, "dialled on the LAN");
                return;
            } catch (const std::exception& e) {
                spdlog::debug("A LAN dial failed: {}", e.what());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }));
}

Task<uint64_t> NetClient::PeerAttemptAsync(IPAddress localAddress, std::optional<IPEndPoint> peer,
                                           std::vector<IPAddress> addresses, int port) {
    WorkGuard guard(this);
    SetStatus(ConnectionStatus::ConnectingToPeer);

    std::shared_ptr<Socket> publicDial, listener;
    auto attempt = std::make_shared<TaskCompletionSource<bool>>();
    uint64_t generation;
    IPEndPoint bindEndPoint;
    {
        std::lock_guard lifecycle(_lifecycleMutex);
        // The port the server saw (or the idle socket's), read before the release closes it.
        auto current = LocalEndPoint();
        bindEndPoint = {localAddress, current ? current->Port : port};
        ReleaseClient();

        if (peer && !peer->Address.IsAny()) {
            publicDial = CreateClient(bindEndPoint, std::nullopt, _keepAlive, true, _timings);
            AddToAttempt(publicDial);
        }
        {
            std::lock_guard lock(_mutex);
            if (_disposed) throw ObjectDisposedException("NetClient");
            _pendingConnect = attempt;
            generation = ++_generation;
        }
        listener = StartNewListener(bindEndPoint, _keepAlive, true, _timings);
        AddToAttempt(listener);
    }
    // A release that began before this attempt may have reported its disconnection meanwhile.
    SetStatusFor(generation, ConnectionStatus::ConnectingToPeer);
    auto startAccept = [this, guard, listener](std::shared_ptr<TaskCompletionSource<bool>> offered) {
        Forget(Task<>::Run([this, guard, listener, offered] {
            ThreadPool::BlockingScope blocking;
            try {
                while (!offered->IsCompleted()) {
                    if (_timings.OnPeerAccepting) _timings.OnPeerAccepting();
                    auto accepted = listener->Accept();
                    if (!accepted) return;
                    AddToAttempt(accepted);
                    // A peer that reset its connection while it waited to be accepted dials again
                    // (or its attempt ends): the listener takes the next one.
                    if (!accepted->IsConnected()) {
                        spdlog::info(
                            "The channel of port {} accepted a connection that was already reset; it "
                            "listens on",
                            _localEndPoint.Port);
                        accepted->Dispose();
                        continue;
                    }
                    OnPeerConnected(accepted, offered);
                    LogIfWon(accepted, "accepted");
                    return;
                }
            } catch (const std::exception& e) {
                spdlog::debug("Accepting a peer failed: {}", e.what());
            }
        }));
    };
    startAccept(attempt);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(_timings.PeerAttemptTimeoutMs);
    auto wait = TimeoutAfter(attempt->GetTask(), _timings.PeerAttemptTimeoutMs,
                             std::string("No peer connection within the time limit."));

    if (!addresses.empty() || publicDial) {
        auto lanStep = [this, guard, addresses, port, publicDial, peer, attempt, wait, deadline] {
            for (const auto& address : addresses) {
                if (wait.IsCompleted()) return;
                StartLanDial({address, port}, attempt, deadline);
            }
            if (!publicDial || wait.IsCompleted()) return;
            auto publicStep = [this, guard, publicDial, peer, attempt, wait, deadline] {
                if (wait.IsCompleted()) return;
                StartDial(publicDial, *peer, attempt, deadline);
            };
            AddToAttempt(TimerQueue::Schedule(std::chrono::milliseconds(_timings.PublicDialDelayMs), publicStep));
        };
        AddToAttempt(TimerQueue::Schedule(std::chrono::milliseconds(_timings.LanDialDelayMs), lanStep));
    }

    std::exception_ptr failure;
    for (;;) {
        try {
            co_await wait;
        } catch (...) {
            failure = std::current_exception();
            break;
        }
        if (_timings.OnPeerCandidateWon) _timings.OnPeerCandidateWon();
        // A peer that gave up its dial just as this side's SYN crossed it has answered that SYN and
        // reset it: the connection won a moment ago is gone. The peer is still punching; so is this
        // side, until the attempt's time is up, instead of handing its caller a dead connection.
        std::shared_ptr<Socket> winner;
        {
            std::lock_guard lock(_mutex);
            if (_generation == generation && _pendingConnect == attempt) winner = _client;
        }
        if (!winner || (winner->IsConnected() && !winner->PeerClosed())) break;
        auto next = std::make_shared<TaskCompletionSource<bool>>();
        {
            std::lock_guard lock(_mutex);
            if (_generation != generation || _pendingConnect != attempt || _client != winner) break;
            _client = nullptr;
            _winnerEndPoint.reset();
            _pendingConnect = next;
        }
        spdlog::info("The channel of port {} lost the connection it had just won; the punch goes on",
                     _localEndPoint.Port);
        AddToAttempt(winner);  // closed at the next release
        attempt = next;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            failure = std::make_exception_ptr(TimeoutException("No peer connection within the time limit."));
            break;
        }
        startAccept(attempt);
        for (const auto& address : addresses) StartLanDial({address, port}, attempt, deadline);
        if (publicDial) {
            try {
                auto redial = CreateClient(bindEndPoint, std::nullopt, _keepAlive, true, _timings);
                AddToAttempt(redial);
                StartDial(redial, *peer, attempt, deadline);
            } catch (const std::exception& e) {
                spdlog::debug("A peer dial could not start again: {}", e.what());
            }
        }
        wait = TimeoutAfter(attempt->GetTask(), static_cast<int>(left.count()),
                            std::string("No peer connection within the time limit."));
    }
    listener->Dispose();
    if (failure) {
        // Late candidates must not install themselves after the attempt failed.
        attempt->TrySetCanceled();
        std::rethrow_exception(failure);
    }
    co_return generation;
}

void NetClient::LogIfWon(const std::shared_ptr<Socket>& candidate, const char* how) {
    if (CurrentSocket() != candidate) return;
    auto local = candidate->LocalEndPoint();
    auto remote = candidate->RemoteEndPoint();
    spdlog::info("The channel of port {} reached the peer {} ({}, from {})", _localEndPoint.Port,
                 remote ? remote->ToString() : "?", how, local ? local->ToString() : "?");
}

void NetClient::OnPeerConnected(const std::shared_ptr<Socket>& candidate,
                                const std::shared_ptr<TaskCompletionSource<bool>>& attempt) {
    if (!candidate->IsConnected()) return;
    auto local = candidate->LocalEndPoint();
    {
        std::lock_guard lock(_mutex);
        if (_client || _disposed || _pendingConnect != attempt || attempt->IsCompleted()) return;
        _client = candidate;
        // The fallback bind endpoint of the next disconnection.
        _winnerEndPoint = local;
    }
    // A punched connection may have opened from both ends at once.
    candidate->WatchRoundTrip();
    attempt->TrySetResult(true);
}

}  // namespace Halyard::Networking

namespace Halyard::Networking {

NetClient::PeerInfo NetClient::ReadPeerInfo(NetMessage& message) {
    auto& reader = message.Reader();
    // Length byte 4: the octets travel last first; any other length: 16 IPv6 bytes in order.
    uint8_t length = reader.ReadByte();
    IPAddress address;
    if (length == 4) {
        uint8_t octets[4];
        for (int i = 3; i >= 0; --i) octets[i] = reader.ReadByte();
        address = IPAddress::FromV4Bytes(std::span<const uint8_t, 4>(octets, 4));
    } else {
        uint8_t bytes[16];
        // A short read would leave part of the address uninitialised, so it counts as a truncated
        // message.
        if (reader.ReadBytes(bytes) != 16) throw Core::EndOfStreamException();
        address = IPAddress::FromV6Bytes(std::span<const uint8_t, 16>(bytes, 16));
    }
    int32_t port = reader.ReadInt32();
    if (port < 0 || port > 65535) throw Core::InvalidDataException("Peer port out of range.");
    bool flag = reader.ReadBoolean();
    // The flag is stored inverted: a true byte in the message gives false in the result.
    return {IPEndPoint{address, port}, !flag};
}

Core::Task<NetClient::PeerInfo> NetClient::ReceivePeerInfoAsync() {
    auto stream = Stream();
    if (!stream)
        return Core::Task<PeerInfo>::FromException(Core::InvalidOperationException("The client has no connection."));
    WorkGuard guard(this);
    auto receive = Core::Task<>::Run([guard, stream]() -> PeerInfo {
        Core::ThreadPool::BlockingScope blocking;
        NetMessagePtr message = NetMessage::ReceiveMessage(*stream);
        if (message->Type() != MessageType::PeerInfo)
            throw Core::InvalidOperationException("The server's first message was not the peer message.");
        return ReadPeerInfo(*message);
    });
    // A server that never answers must not hold the session: the caller disconnects on time-out,
    // which closes the stream and ends the read.
    return Core::TimeoutAfter(receive, _timings.PeerInfoTimeoutMs,
                              std::string("No peer message within the time limit."));
}

}  // namespace Halyard::Networking
