// The connection client over real loopback sockets: status machine, local route and hole punching.
#include "TestSupport.h"

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/SocketException.h>
#include <Halyard/Networking/SocketStream.h>

#include <cstring>

#include <gtest/gtest.h>

using namespace Halyard::Networking;
using namespace Halyard::Networking::Testing;
using namespace Halyard::Core;
using namespace std::chrono_literals;

namespace {

// A headset-side listener that records the connections it accepts.
class RawListener {
public:
    explicit RawListener(IPEndPoint local) : _socket(Socket::CreateTcp()) {
        _socket->SetReuseAddress(true);
        _socket->Bind(local);
        _socket->Listen();
        _thread = std::thread([this] {
            _tid = ::gettid();
            while (auto accepted = _socket->Accept()) {
                std::lock_guard lock(_mutex);
                _accepted.push_back({accepted, std::chrono::steady_clock::now()});
            }
        });
    }
    ~RawListener() {
        _socket->Dispose();
        _thread.join();
    }
    struct Accepted {
        std::shared_ptr<Socket> socket;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Accepted> AcceptedSockets() {
        std::lock_guard lock(_mutex);
        return _accepted;
    }
    // Every connection that reached the listener has been accepted and recorded: nothing waits in
    // the backlog and the accept loop is back in its wait.
    bool Settled() const { return !_socket->IsReadable() && _tid != 0 && BlockedInIo(_tid); }

private:
    std::shared_ptr<Socket> _socket;
    std::atomic<pid_t> _tid{0};
    std::thread _thread;
    std::mutex _mutex;
    std::vector<Accepted> _accepted;
};

// Sends 1 2 3 4 from the client and 9 8 7 back, comparing the bytes at each end. The peer reads
// plain socket bytes, so the client must be connected without AES. A failed ASSERT leaves just
// this helper, and the calling test goes on.
void ExpectEcho(NetClient& client, const std::shared_ptr<Socket>& peer) {
    auto stream = client.Stream();
    ASSERT_TRUE(stream);
    const uint8_t out[] = {1, 2, 3, 4};
    stream->Write(out);
    uint8_t in[4] = {};
    SocketStream peerStream(peer);
    peerStream.ReadExactly(in);
    EXPECT_EQ(0, std::memcmp(in, out, 4));
    const uint8_t back[] = {9, 8, 7};
    peerStream.Write(back);
    uint8_t got[3] = {};
    stream->ReadExactly(got);
    EXPECT_EQ(0, std::memcmp(got, back, 3));
}

}  // namespace

TEST(NetClientStatus, DisconnectAndForceDisconnectOnAnIdleClientRaiseNothing) {
    int port = FreePort();
    NetClient client(AnyOn(port), false, FastTimings());
    StatusRecorder recorder(client);
    ASSERT_TRUE(client.LocalEndPoint());
    EXPECT_EQ(port, client.LocalEndPoint()->Port);

    client.Disconnect();
    client.ForceDisconnect();
    EXPECT_TRUE(recorder.Statuses().empty());
    // ForceDisconnect re-created the socket on the same port.
    ASSERT_TRUE(client.LocalEndPoint());
    EXPECT_EQ(port, client.LocalEndPoint()->Port);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(0, client.DataAvailable());
}

TEST(NetClientStatus, AWaitForStatusHandlersCoversThoseOfOtherThreadsOnly) {
    int port = FreePort();
    NetClient client(AnyOn(port), false, FastTimings());
    std::atomic<bool> held{false}, release{false};
    std::atomic<int> insideWait{-1};
    auto subscription = client.StatusChanged.Subscribe([&](NetClient& sender) {
        if (sender.Status() != ConnectionStatus::Disconnected) return;
        // From inside its own handler a wait does not wait for itself.
        insideWait = sender.WaitForStatusHandlers(10s) ? 1 : 0;
        held = true;
        WaitUntil([&] { return release.load(); }, 10s);
    });
    auto connect = client.ConnectToLocalPeerAsync(nullptr, IPAddress::Any(), {}, port, false);
    auto headset = DialRaw(LoopbackOn(port));
    connect.Get();

    std::thread tearDown([&] { client.Disconnect(); });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    EXPECT_EQ(1, insideWait.load());
    // The status already says Disconnected, so a second Disconnect returns at once; the handler
    // still runs on the other thread.
    client.Disconnect();
    EXPECT_FALSE(client.WaitForStatusHandlers(50ms));
    release = true;
    EXPECT_TRUE(client.WaitForStatusHandlers(10s));
    tearDown.join();
}

TEST(NetClientLocalRoute, AcceptsTheHeadsetAndKeepsItsPortAfterTheConnectionEnds) {
    int port = FreePort();
    NetClient client(AnyOn(port), false, FastTimings());
    StatusRecorder recorder(client);

    auto connect = client.ConnectToLocalPeerAsync(nullptr, IPAddress::Any(), {}, port, false);
    // Read before anything has dialled: the status has to change inside the call itself, not later
    // on a worker.
    EXPECT_EQ(ConnectionStatus::ConnectingToPeer, client.Status());
    auto headset = DialRaw(LoopbackOn(port));
    ASSERT_TRUE(connect.Wait(5000ms));
    connect.Get();
    EXPECT_EQ(ConnectionStatus::ConnectedToPeer, client.Status());
    EXPECT_TRUE(client.Connected());
    // An accepted TCP connection keeps the listening port as its local port, so the client's local
    // port and the headset's remote port are the same number.
    EXPECT_EQ(port, client.LocalEndPoint()->Port);
    EXPECT_EQ(port, headset->RemoteEndPoint()->Port);
    ExpectEcho(client, headset);

    client.Disconnect();
    EXPECT_EQ(ConnectionStatus::Disconnected, client.Status());
    EXPECT_FALSE(client.Stream());
    ASSERT_TRUE(client.LocalEndPoint());
    // The stream is gone but the local endpoint is not: the disconnected client holds a socket
    // bound to its configured port, which the second connect below depends on.
    EXPECT_EQ(port, client.LocalEndPoint()->Port);
    EXPECT_EQ((std::vector{ConnectionStatus::ConnectingToPeer, ConnectionStatus::ConnectedToPeer,
                           ConnectionStatus::Disconnected}),
              recorder.Statuses());

    // The same client takes a second headset on the same port.
    auto again = client.ConnectToLocalPeerAsync(nullptr, IPAddress::Any(), {}, port, false);
    auto second = DialRaw(LoopbackOn(port));
    ASSERT_TRUE(again.Wait(5000ms));
    again.Get();
    ExpectEcho(client, second);
}

TEST(NetClientPeer, AnIncomingConnectionBeforeThePublicDialWinsAndTheDialNeverStarts) {
    int port = FreePort();
    int headsetPort = FreePort();
    RawListener headsetListener(LoopbackOn(headsetPort));
    auto timings = FastTimings();
    timings.LanDialDelayMs = 300;  // public dial at 600 ms: well after the incoming connection
    timings.PublicDialDelayMs = 300;
    NetClient client(AnyOn(port), false, timings);

    // The attempt listens before it returns.
    auto connect = client.ConnectToPeerAsync(IPAddress::Any(), LoopbackOn(headsetPort));
    auto headset = DialRaw(LoopbackOn(port));
    ASSERT_TRUE(connect.Wait(5000ms));
    connect.Get();
    // The dial steps hold the client until they have run (or found the attempt won): once no
    // background work is left, a dial that was going to start has reached the listener.
    ASSERT_TRUE(WaitUntil([&] { return client.BackgroundWorkCount() == 0 && headsetListener.Settled(); }))
        << client.BackgroundWorkCount() << " " << headsetListener.Settled();
    EXPECT_TRUE(headsetListener.AcceptedSockets().empty());
    EXPECT_EQ(port, client.LocalEndPoint()->Port);
}

TEST(NetClientPeer, ThePublicDialLeavesFromTheChannelsPortAfterTheDelay) {
    int port = FreePort();
    int headsetPort = FreePort();
    RawListener headsetListener(LoopbackOn(headsetPort));
    NetClient client(AnyOn(port), false, FastTimings());

    auto start = std::chrono::steady_clock::now();
    auto connect = client.ConnectToPeerAsync(IPAddress::Any(), LoopbackOn(headsetPort));
    ASSERT_TRUE(connect.Wait(5000ms));
    connect.Get();
    ASSERT_TRUE(WaitUntil([&] { return headsetListener.AcceptedSockets().size() == 1; }));
    auto accepted = headsetListener.AcceptedSockets()[0];
    EXPECT_EQ(port, accepted.socket->RemoteEndPoint()->Port);
    // 100 ms to the LAN step plus 100 ms to the public dial; the scheduler may only be late.
    EXPECT_GE(accepted.at - start, 190ms);
    EXPECT_EQ(port, client.LocalEndPoint()->Port);
}

// The peer's side refuses the first SYN (its router's hole is not open yet, or a router resets
// it): the punch dials again at once from the channel's port instead of giving up on the public
// endpoint, and connects as soon as the peer takes connections.
TEST(NetClientPeer, ARefusedPublicDialIsRepeatedFromTheSamePort) {
    int port = FreePort();
    int headsetPort = FreePort();
    auto timings = FastTimings();
    timings.PeerAttemptTimeoutMs = 5000;
    NetClient client(AnyOn(port), false, timings);
    auto connect = client.ConnectToPeerAsync(IPAddress::Any(), LoopbackOn(headsetPort));
    // Nothing listens there yet: the first dials are refused.
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(connect.IsCompleted());
    RawListener headsetListener(LoopbackOn(headsetPort));
    auto listening = std::chrono::steady_clock::now();
    ASSERT_TRUE(connect.Wait(5000ms));
    connect.Get();
    // Refusals are redialled after a pause of at most 60 ms (far from the kernel's 1 s back-off).
    EXPECT_LT(std::chrono::steady_clock::now() - listening, 500ms);
    ASSERT_TRUE(WaitUntil([&] { return headsetListener.AcceptedSockets().size() == 1; }));
    EXPECT_EQ(port, headsetListener.AcceptedSockets()[0].socket->RemoteEndPoint()->Port);
    EXPECT_EQ(port, client.LocalEndPoint()->Port);
}

// A dial whose handshake completes just as its time runs out is the connection the peer has
// won: closing it would end the peer's side. The peer here is a listener whose full queue drops
// the first SYN; it takes the kernel's repeated SYN while the timed-out dial is still open.
TEST(NetClientPeer, ADialThatConnectsAsItsTimeRunsOutIsKept) {
    int port = FreePort();
    int headsetPort = FreePort();
    auto headset = Socket::CreateTcp();
    headset->SetReuseAddress(true);
    headset->Bind(LoopbackOn(headsetPort));
    headset->Listen(0);
    headset->SetReceiveTimeout(5000);  // bounds the accepts below
    // One connection fills a queue of none: the next SYN is dropped.
    auto filler = Socket::CreateTcp();
    filler->Connect(LoopbackOn(headsetPort), 5000);

    auto timings = FastTimings();
    std::atomic<bool> armed{true};
    std::shared_ptr<Socket> won;
    timings.OnPeerDialTimedOut = [&] {
        if (!armed.exchange(false)) return;
        headset->Accept()->Dispose();  // the filler: room for the repeated SYN (after about 1 s)
        won = headset->Accept();
    };
    NetClient client(AnyOn(port), false, timings);
    auto connect = client.ConnectToPeerAsync(IPAddress::Any(), LoopbackOn(headsetPort));
    ASSERT_TRUE(connect.Wait(8000ms));
    connect.Get();
    ASSERT_FALSE(armed.load());
    ASSERT_TRUE(won);
    // Dialled again from the same port, the client would have closed this one on the way.
    EXPECT_FALSE(won->PeerClosed()) << "the connection the peer accepted was closed";
    filler->Dispose();
    headset->Dispose();
}

// The peer gives up a dial just as this side's SYN crossed it: its kernel answered that SYN and its
// close resets the connection this side has just won. The attempt goes on punching instead of
// handing its caller a dead connection, and the peer's next dial connects.
TEST(NetClientPeer, AWinnerResetBeforeTheAttemptEndsIsDroppedAndThePunchGoesOn) {
    int port = FreePort();
    int headsetPort = FreePort();
    auto timings = FastTimings();
    std::atomic<bool> armed{true}, dialled{false};
    std::shared_ptr<Socket> first;
    timings.OnPeerCandidateWon = [&] {
        if (!armed.exchange(false)) return;
        // The accept can win before the dial below has returned.
        ASSERT_TRUE(WaitUntil([&] { return dialled.load(); }));
        first->Dispose();  // linger 0: a reset
        std::this_thread::sleep_for(100ms);
    };
    NetClient client(AnyOn(port), false, timings);
    auto connect = client.ConnectToLocalPeerAsync(nullptr, IPAddress::Any(), {}, port, false);
    auto dialFromHeadset = [&] {
        auto socket = Socket::CreateTcp();
        socket->SetLinger(true, 0);
        socket->SetReuseAddress(true);
        socket->Bind(LoopbackOn(headsetPort));
        socket->Connect(LoopbackOn(port), 5000);
        return socket;
    };
    first = dialFromHeadset();
    dialled = true;
    ASSERT_TRUE(WaitUntil([&] { return !armed.load(); }));
    std::shared_ptr<Socket> second;
    ASSERT_TRUE(WaitUntil([&] {
        try {
            second = dialFromHeadset();
            return true;
        } catch (const SocketException&) {
            return false;  // the reset pair may still be held for a moment
        }
    }));
    ASSERT_TRUE(connect.Wait(5000ms));
    connect.Get();
    EXPECT_TRUE(client.IsConnected(false));
    ExpectEcho(client, second);
}

// A peer that gives up its dial while the connection waits in the listener's queue resets it
// there: the accept returns a dead connection. The attempt listens on, and the peer's next dial
// connects.
TEST(NetClientPeer, AConnectionResetBeforeItIsAcceptedIsDroppedAndTheListenerTakesTheNext) {
    int port = FreePort();
    auto timings = FastTimings();
    std::atomic<bool> armed{true}, reset{false};
    timings.OnPeerAccepting = [&] {
        if (!armed.exchange(false)) return;
        ASSERT_TRUE(WaitUntil([&] { return reset.load(); }));
    };
    NetClient client(AnyOn(port), false, timings);
    auto connect = client.ConnectToLocalPeerAsync(nullptr, IPAddress::Any(), {}, port, false);
    auto dial = [&] {
        auto socket = Socket::CreateTcp();
        socket->SetLinger(true, 0);
        socket->Connect(LoopbackOn(port), 5000);
        return socket;
    };
    ASSERT_TRUE(WaitUntil([&] {
        try {
            dial()->Dispose();  // linger 0: a reset, in the queue before the accept
            return true;
        } catch (const SocketException&) {
            return false;  // the attempt is not listening yet
        }
    }));
    reset = true;
    auto second = dial();
    ASSERT_TRUE(connect.Wait(5000ms));
    connect.Get();
    EXPECT_TRUE(client.IsConnected(false));
    ExpectEcho(client, second);
}

TEST(NetClientPeer, LanAddressesAreDialledFromEphemeralPortsWithoutAPublicDial) {
    int port = FreePort();
    // The headset listens on a second loopback address with the channel's port number.
    RawListener headsetListener({IPAddress::V4(127, 0, 0, 2), port});
    NetClient client({IPAddress::V4(127, 0, 0, 1), port}, false, FastTimings());

    auto connect = client.ConnectToPeerAsync(IPAddress::V4(127, 0, 0, 1), std::nullopt,
                                             {IPAddress::V4(127, 0, 0, 3), IPAddress::V4(127, 0, 0, 2)}, port);
    ASSERT_TRUE(connect.Wait(5000ms));
    connect.Get();
    // The handshake completes before the listener's thread gets round to accepting.
    ASSERT_TRUE(WaitUntil([&] { return !headsetListener.AcceptedSockets().empty(); }));
    auto accepted = headsetListener.AcceptedSockets();
    ASSERT_EQ(1u, accepted.size());
    int dialPort = accepted[0].socket->RemoteEndPoint()->Port;
    EXPECT_NE(port, dialPort);
    EXPECT_EQ(dialPort, client.LocalEndPoint()->Port);

    // The next disconnection rebinds the channel's own port.
    client.Disconnect();
    EXPECT_EQ(port, client.LocalEndPoint()->Port);
}

TEST(NetClientPeer, AnAttemptThatNothingWinsTimesOutAndLeavesTheStatus) {
    struct Case {
        const char* name;
        std::optional<IPEndPoint> peer;
    };
    const Case cases[] = {
        {"no peer", std::nullopt},
        {"any-address peer is never dialled", IPEndPoint{IPAddress::Any(), 5000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto timings = FastTimings();
        timings.PeerAttemptTimeoutMs = 600;
        NetClient client(AnyOn(FreePort()), false, timings);
        auto start = std::chrono::steady_clock::now();
        auto connect = client.ConnectToPeerAsync(IPAddress::Any(), c.peer);
        ASSERT_TRUE(connect.Wait(10000ms));
        // The limit is 600 ms; reaching 550 ms shows that the attempt waited it out instead of
        // failing at once for want of anything to dial.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 550ms);
        EXPECT_THROW(connect.Get(), TimeoutException);
        // A timeout does not put the status back. The caller has to call Disconnect to leave
        // ConnectingToPeer.
        EXPECT_EQ(ConnectionStatus::ConnectingToPeer, client.Status());
        client.Disconnect();
        EXPECT_EQ(ConnectionStatus::Disconnected, client.Status());
    }
}

TEST(NetClientPeer, AReleaseDuringTheAttemptCancelsIt) {
    NetClient client(AnyOn(FreePort()), false, FastTimings());
    auto connect = client.ConnectToPeerAsync(IPAddress::Any(), std::nullopt);
    std::thread other([&] { client.Disconnect(); });
    // Joining first ensures that the release has finished before the task is examined. The
    // exception type then tells a cancelled attempt from one that ran out of time, which gives
    // TimeoutException.
    other.join();
    ASSERT_TRUE(connect.Wait(5000ms));
    EXPECT_THROW(connect.Get(), OperationCanceledException);
    EXPECT_EQ(ConnectionStatus::Disconnected, client.Status());
}

TEST(NetClientPeer, AReleaseAfterTheAttemptWonIsNotFollowedByConnected) {
    // A disconnection on another thread lands between the win and the stream's installation: the
    // client must stay down, not report a connection on the fresh idle socket.
    int port = FreePort();
    auto timings = FastTimings();
    NetClient* self = nullptr;
    timings.OnPeerAttemptWon = [&self] { std::thread([&self] { self->Disconnect(); }).join(); };
    NetClient client(AnyOn(port), false, timings);
    self = &client;
    StatusRecorder recorder(client);
    auto connect = client.ConnectToLocalPeerAsync(nullptr, IPAddress::Any(), {}, port, false);
    auto headset = DialRaw(LoopbackOn(port));
    ASSERT_TRUE(connect.Wait(5000ms));
    EXPECT_THROW(connect.Get(), OperationCanceledException);
    EXPECT_EQ(ConnectionStatus::Disconnected, client.Status());
    EXPECT_EQ((std::vector{ConnectionStatus::ConnectingToPeer, ConnectionStatus::Disconnected}), recorder.Statuses());
    EXPECT_FALSE(client.Stream());
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(port, client.LocalEndPoint()->Port);
}

TEST(NetClientPeer, TwoCandidatesAtOnceGiveExactlyOneConnection) {
    int port = FreePort();
    int headsetPort = FreePort();
    RawListener headsetListener(LoopbackOn(headsetPort));
    auto timings = FastTimings();
    timings.LanDialDelayMs = 0;
    timings.PublicDialDelayMs = 0;
    NetClient client(AnyOn(port), false, timings);
    auto connect = client.ConnectToPeerAsync(IPAddress::Any(), LoopbackOn(headsetPort));
    std::shared_ptr<Socket> incoming;
    try {
        incoming = DialRaw(LoopbackOn(port));
    } catch (const std::exception&) {
        // The listener may already be closed when the dial won first.
    }
    ASSERT_TRUE(connect.Wait(5000ms));
    connect.Get();
    // Both candidates have played out: the dial has ended and the headset has taken what reached it.
    ASSERT_TRUE(WaitUntil([&] { return client.BackgroundWorkCount() == 0 && headsetListener.Settled(); }))
        << client.BackgroundWorkCount() << " " << headsetListener.Settled();
    auto winner = client.LocalEndPoint();
    ASSERT_TRUE(winner);
    // Whatever won, the client uses one connection; the loser is closed by the next release.
    client.Disconnect();
    auto drained = [](const std::shared_ptr<Socket>& s) {
        uint8_t b;
        try {
            return s->Receive({&b, 1}) == 0;
        } catch (const SocketException&) {
            return true;  // reset
        }
    };
    if (incoming) {
        EXPECT_TRUE(drained(incoming));
    }
    for (auto& a : headsetListener.AcceptedSockets()) EXPECT_TRUE(drained(a.socket));
}

TEST(NetClientPeer, TheMessagingFormFailsAtOnceWhenNotConnectedToTheServer) {
    NetClient client(AnyOn(FreePort()), false, FastTimings());
    StatusRecorder recorder(client);
    auto connect = client.ConnectToPeerAsServerAsync(IPAddress::Any(), LoopbackOn(FreePort()), nullptr, false);
    // No Wait comes first: the failure is already stored in the returned task, and it surfaces
    // from Get rather than from the call.
    ASSERT_TRUE(connect.IsCompleted());
    EXPECT_THROW(connect.Get(), InvalidOperationException);
    EXPECT_EQ(ConnectionStatus::Disconnected, client.Status());
    EXPECT_TRUE(recorder.Statuses().empty());
}

TEST(NetClientConnectionTest, APeerThatClosedFailsTheTest) {
    for (bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect ? "disconnect" : "mark only");
        int port = FreePort();
        NetClient client(AnyOn(port), false, FastTimings());
        StatusRecorder recorder(client);
        auto connect = client.ConnectToLocalPeerAsync(nullptr, IPAddress::Any(), {}, port, false);
        auto headset = DialRaw(LoopbackOn(port));
        connect.Get();
        EXPECT_TRUE(client.IsConnected(true));
        headset->Dispose();
        ASSERT_TRUE(WaitUntil([&] { return !client.IsConnected(disconnect); }));
        EXPECT_EQ(ConnectionStatus::Disconnected, client.Status());
        EXPECT_EQ(1u, recorder.Count(ConnectionStatus::Disconnected));
        // Only the full test releases the connection.
        EXPECT_EQ(!disconnect, static_cast<bool>(client.Stream()));
    }
}

// The session's connection test runs while the channel's receive loop reads: data that arrives and
// is read between the test's two looks must not make a live headset look closed.
TEST(NetClientConnectionTest, ALivePeerPassesWhileTheReceiveLoopReads) {
    int port = FreePort();
    NetClient client(AnyOn(port), false, FastTimings());
    auto connect = client.ConnectToLocalPeerAsync(nullptr, IPAddress::Any(), {}, port, false);
    auto headset = DialRaw(LoopbackOn(port));
    connect.Get();
    auto stream = client.Stream();
    ASSERT_TRUE(stream);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const uint8_t byte[] = {7};
        for (int i = 0; i < 200000 && !stop; ++i) {
            try {
                headset->SendAll(byte);
            } catch (const std::exception&) {
                return;
            }
        }
    });
    std::thread reader([&] {
        uint8_t buffer[64];
        try {
            while (!stop && stream->Read(buffer) > 0) {
            }
        } catch (const std::exception&) {
        }
    });
    int failures = 0;
    auto until = std::chrono::steady_clock::now() + 2s;
    for (int i = 0; i < 100000 && std::chrono::steady_clock::now() < until; ++i)
        if (!client.IsConnected(false)) ++failures;
    stop = true;
    headset->Dispose();
    writer.join();
    reader.join();
    EXPECT_EQ(0, failures);
}
