#pragma once
// Helpers shared by the transport tests: free ports away from the streamer's fixed ones, status
// recorders, raw peers and polling waits.
#include <Halyard/Networking/NetClient.h>
#include <Halyard/Networking/Socket.h>
#include <Halyard/Networking/Testing/FreePort.h>

#include <gtest/gtest.h>

#include <BlockedThreads.h>
#include <WaitUntil.h>
#include <dirent.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Halyard::Networking::Testing {

inline IPEndPoint AnyOn(int port) { return {IPAddress::Any(), port}; }
inline IPEndPoint LoopbackOn(int port) { return {IPAddress::Loopback(), port}; }

// Records every status a client reports.
class StatusRecorder {
public:
    explicit StatusRecorder(NetClient& client)
        : _subscription(client.StatusChanged.Subscribe([this](NetClient& sender) {
              std::lock_guard lock(_mutex);
              _statuses.push_back(sender.Status());
              _changed.notify_all();
          })) {}

    std::vector<ConnectionStatus> Statuses() const {
        std::lock_guard lock(_mutex);
        return _statuses;
    }
    size_t Count(ConnectionStatus status) const {
        std::lock_guard lock(_mutex);
        return static_cast<size_t>(std::count(_statuses.begin(), _statuses.end(), status));
    }
    bool WaitFor(ConnectionStatus status, size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] {
            return static_cast<size_t>(std::count(_statuses.begin(), _statuses.end(), status)) >= count;
        });
    }

private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<ConnectionStatus> _statuses;
    Core::Subscription _subscription;
};
using ::Halyard::Testing::WaitUntil;

using ::Halyard::Testing::BlockedInIo;
using ::Halyard::Testing::ThreadsBlockedIn;

inline int OpenDescriptorCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

// A raw TCP peer that dials from an ephemeral port.
inline std::shared_ptr<Socket> DialRaw(const IPEndPoint& remote, int timeoutMs = 5000) {
    auto socket = Socket::CreateTcp();
    socket->Connect(remote, timeoutMs);
    return socket;
}

// Timings short enough for tests, long enough for a loaded machine under sanitizers.
inline NetClientTimings FastTimings() {
    NetClientTimings timings;
    timings.ServerConnectTimeoutMs = 5000;
    timings.PeerInfoTimeoutMs = 5000;
    timings.PeerAttemptTimeoutMs = 5000;
    timings.AddressInUseDelayMs = 300;
    timings.SendTimeoutMs = 5000;
    return timings;
}

}  // namespace Halyard::Networking::Testing
