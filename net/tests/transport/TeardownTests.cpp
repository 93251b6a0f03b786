// Connecting and tearing down many times leaves no descriptor and no thread behind.
#include "ChannelPair.h"

#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Networking/NetMessagingClient.h>

#include <gtest/gtest.h>

#include <dirent.h>

using namespace Halyard::Networking;
using namespace Halyard::Networking::Testing;
using namespace Halyard::Core;
using namespace std::chrono_literals;

namespace {

int ThreadsOutsideThePool() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (auto* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count - static_cast<int>(ThreadPool::ThreadCount());
}

enum class Closer { Streamer, Headset, Both };

// With a recorder, a cycle the headset ends waits until the recorder has seen that cycle's
// disconnection: its handler runs on the receive loop and reads the status when it runs, so a next
// cycle begun as soon as the status reads disconnected could be what it records instead.
void OneCycle(NetMessagingClient& client, int port, Closer closer, StatusRecorder* recorder = nullptr) {
    const size_t disconnects = recorder ? recorder->Count(ConnectionStatus::Disconnected) : 0;
    auto connect = client.ConnectToLocalPeerAsync(TestAes(), IPAddress::Any(), {}, port, true);
    auto socket = DialRaw(LoopbackOn(port));
    ASSERT_TRUE(connect.Wait(5000ms));
    connect.Get();
    auto headset = HeadsetStream(socket, true);
    // Traffic both ways so that the loop and both chains run.
    std::vector<uint8_t> frame{static_cast<uint8_t>(MessageType::ForceKeyFrame), 0, 0, 0, 0};
    headset->Write(frame);
    {
        auto lock = client.AcquireWriteLock();
        NetMessage::CreateOutgoing(MessageType::UpdateAvailable)->WriteFrameTo(*client.Stream());
    }
    auto reply = NetMessage::ReceiveMessage(*headset);
    EXPECT_EQ(MessageType::UpdateAvailable, reply->Type());
    switch (closer) {
        case Closer::Headset:
            socket->Dispose();
            ASSERT_TRUE(WaitUntil([&] { return client.Status() == ConnectionStatus::Disconnected; }));
            if (recorder) {
                ASSERT_TRUE(recorder->WaitFor(ConnectionStatus::Disconnected, disconnects + 1));
            }
            break;
        case Closer::Streamer:
            client.Disconnect();
            socket->Dispose();
            break;
        case Closer::Both:
            // The receive loop sees the reset and releases while the owner disconnects too.
            socket->SetLinger(true, 0);
            socket->Dispose();
            client.Disconnect();
            break;
    }
}

}  // namespace

TEST(Teardown, HundredConnectDisconnectCyclesLeaveNoDescriptorOrThread) {
    int port = FreePort();
    NetMessagingClient client(AnyOn(port), FastTimings());
    StatusRecorder recorder(client);
    OneCycle(client, port, Closer::Streamer);  // warm up pools and lazily made objects
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count(ConnectionStatus::Disconnected) == 1; }));
    // Background work of the last cycle (its loop, its accept) ends shortly after the release.
    ASSERT_TRUE(WaitUntil([&] { return client.BackgroundWorkCount() == 0; }));
    const int descriptors = OpenDescriptorCount();
    const int threads = ThreadsOutsideThePool();

    for (int i = 0; i < 100; ++i) {
        OneCycle(client, port, i % 2 == 0 ? Closer::Headset : Closer::Streamer, &recorder);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() <= descriptors; }, 5s))
        << OpenDescriptorCount() << " descriptors open, " << descriptors << " before";
    EXPECT_TRUE(WaitUntil([&] { return ThreadsOutsideThePool() <= threads; }, 5s));
    // Every cycle ended with exactly one disconnected status.
    EXPECT_TRUE(WaitUntil([&] { return recorder.Count(ConnectionStatus::Disconnected) == 101; }));
    ASSERT_TRUE(WaitUntil([&] { return client.BackgroundWorkCount() == 0; }));
    EXPECT_EQ(101u, recorder.Count(ConnectionStatus::Disconnected));
    EXPECT_EQ(port, client.LocalEndPoint()->Port);
}

// A release the receive loop began for the old connection must not land inside the next attempt
// (cancelling it, or leaving an idle socket that makes it refuse its own connection).
TEST(Teardown, ReleasesRacingEachOtherLeaveTheNextAttemptAlone) {
    int port = FreePort();
    NetMessagingClient client(AnyOn(port), FastTimings());
    for (int i = 0; i < 60; ++i) {
        OneCycle(client, port, Closer::Both);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(ConnectionStatus::Disconnected, client.Status());
}

TEST(Teardown, DestroyingAClientDuringAnAttemptDoesNotHang) {
    auto client = std::make_unique<NetMessagingClient>(AnyOn(FreePort()), FastTimings());
    auto connect = client->ConnectToPeerAsync(IPAddress::Any(), LoopbackOn(FreePort()));
    // The attempt's accept is waiting for a connection.
    ASSERT_TRUE(WaitUntil([] { return ThreadsBlockedIn(SYS_accept4) + ThreadsBlockedIn(SYS_accept) == 1; }));
    auto start = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ASSERT_TRUE(connect.Wait(5000ms));
    EXPECT_ANY_THROW(connect.Get());
}
