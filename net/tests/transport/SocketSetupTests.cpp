// How a channel's sockets are bound (one retry, the fallback endpoint, access denied) and how long a
// connection to the rendezvous server may take.
#include "ChannelPair.h"

#include <Halyard/Core/Exceptions.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace Halyard::Networking;
using namespace Halyard::Networking::Testing;
using namespace Halyard::Core;
using namespace std::chrono_literals;

namespace {

// Holds a port the way another program would: bound without address reuse.
std::shared_ptr<Socket> Occupy(int port) {
    auto socket = Socket::CreateTcp();
    socket->Bind(AnyOn(port));
    return socket;
}

bool Sleeping(pid_t tid) {
    long call = Halyard::Testing::BlockedSyscall(tid);
    return call == SYS_clock_nanosleep || call == SYS_nanosleep;
}

int BoundPort(const std::shared_ptr<Socket>& socket) {
    auto local = socket->LocalEndPoint();
    return local ? local->Port : 0;
}

// Drops the right to bind privileged ports from the calling thread only (capabilities belong to a
// thread), so that a bind below 1024 fails with access denied even when the tests run as root.
void DropBindServiceOnThisThread() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(0, ::syscall(SYS_capget, &header, data));
    data[CAP_TO_INDEX(CAP_NET_BIND_SERVICE)].effective &= ~CAP_TO_MASK(CAP_NET_BIND_SERVICE);
    ASSERT_EQ(0, ::syscall(SYS_capset, &header, data));
}

}  // namespace

TEST(SocketSetup, AFailedBindIsRetriedOnceAfterTheDelay) {
    // The port comes free while the client waits to retry: the retry takes it.
    int port = FreePort();
    auto blocker = Occupy(port);
    NetClientTimings timings;
    timings.RebindDelayMs = 1000;  // the port is released inside it
    std::atomic<pid_t> tid{0};
    std::shared_ptr<Socket> socket;
    std::thread binder([&] {
        tid = ::gettid();
        socket = NetClient::CreateClient(AnyOn(port), std::nullopt, false, true, timings);
    });
    ASSERT_TRUE(WaitUntil([&] { return tid != 0 && Sleeping(tid); }));
    blocker->Dispose();
    binder.join();
    EXPECT_EQ(port, BoundPort(socket));
    socket->Dispose();

    // With the default delay, a port that stays taken costs 50 ms and leaves the socket unbound
    // (its first connect picks a port), reported as nothing worse.
    blocker = Occupy(port);
    int accessErrors = 0;
    auto subscription = NetClient::BindAccessError().Subscribe([&] { ++accessErrors; });
    auto start = std::chrono::steady_clock::now();
    socket = NetClient::CreateClient(AnyOn(port), std::nullopt, false, true);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(0, BoundPort(socket));
    EXPECT_EQ(0, accessErrors);
}

TEST(SocketSetup, TheRetryBindsTheFallbackEndPoint) {
    int port = FreePort(), fallback = FreePort();
    auto blocker = Occupy(port);
    auto socket = NetClient::CreateClient(AnyOn(port), AnyOn(fallback), false, true, FastTimings());
    EXPECT_EQ(fallback, BoundPort(socket));
}

TEST(SocketSetup, ADisconnectionFallsBackToTheLastWinningEndPointWhenItsPortIsTaken) {
    // A LAN dial won from an ephemeral port; then something takes the channel's port.
    int port = FreePort();
    auto headsetSide = Socket::CreateTcp();
    headsetSide->SetReuseAddress(true);
    headsetSide->Bind({IPAddress::V4(127, 0, 0, 2), port});
    headsetSide->Listen();
    NetClient client({IPAddress::V4(127, 0, 0, 1), port}, false, FastTimings());
    auto connect = client.ConnectToLocalPeerAsync(nullptr, IPAddress::V4(127, 0, 0, 1), {IPAddress::V4(127, 0, 0, 2)},
                                                  port, false);
    auto accepted = headsetSide->Accept();
    ASSERT_TRUE(connect.Wait(5000ms));
    connect.Get();
    int winnerPort = client.LocalEndPoint()->Port;
    ASSERT_NE(port, winnerPort);

    auto blocker = Socket::CreateTcp();
    blocker->Bind({IPAddress::V4(127, 0, 0, 1), port});
    client.Disconnect();
    ASSERT_TRUE(client.LocalEndPoint());
    EXPECT_EQ(winnerPort, client.LocalEndPoint()->Port);
    headsetSide->Dispose();
}

TEST(SocketSetup, AccessDeniedOnTheRetryRaisesBindAccessError) {
    int raisedBy = 0;
    auto subscription = NetClient::BindAccessError().Subscribe([&] { ++raisedBy; });
    std::shared_ptr<Socket> socket;
    std::thread unprivileged([&] {
        DropBindServiceOnThisThread();
        socket = NetClient::CreateClient(AnyOn(1000), std::nullopt, false, true, FastTimings());
    });
    unprivileged.join();
    EXPECT_EQ(1, raisedBy);
    ASSERT_TRUE(socket);
    EXPECT_EQ(0, BoundPort(socket));
}

TEST(SocketSetup, AServerThatNeverAcceptsTimesTheConnectionOut) {
    // A listener whose queue is full: the handshake of a further connection never completes.
    auto server = Socket::CreateTcp();
    server->Bind(LoopbackOn(0));
    server->Listen(0);
    int serverPort = server->LocalEndPoint()->Port;
    std::vector<std::shared_ptr<Socket>> queued;
    for (int i = 0; i < 8; ++i) {
        auto filler = Socket::CreateTcp();
        try {
            filler->Connect(LoopbackOn(serverPort), 300);
        } catch (const TimeoutException&) {
            break;
        }
        queued.push_back(filler);
    }
    ASSERT_LT(queued.size(), 8u) << "the listener's queue never filled";

    auto timings = FastTimings();
    timings.ServerConnectTimeoutMs = 400;
    NetClient client(AnyOn(FreePort()), false, timings);
    client.SetServerHost("127.0.0.1");
    StatusRecorder recorder(client);
    auto start = std::chrono::steady_clock::now();
    auto connect = client.ConnectToServerAsync(std::vector<uint8_t>(16, 1), TestAes(), serverPort);
    ASSERT_TRUE(connect.Wait(10000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 350ms);
    EXPECT_THROW(connect.Get(), TimeoutException);
    EXPECT_EQ(ConnectionStatus::ConnectingToServer, client.Status());
    EXPECT_EQ((std::vector{ConnectionStatus::ConnectingToServer}), recorder.Statuses());
    client.Disconnect();
    EXPECT_EQ(ConnectionStatus::Disconnected, client.Status());
}
