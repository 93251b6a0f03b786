#pragma once
// Ports for tests that must name a port before binding it (the channels bind their own port).
//
// A probe bind to port 0 that is released again is not enough when many test processes run at
// once: the system hands the same port to the next process that asks, and outgoing connections
// take their ports from that same range. So the ports come from below the system's ephemeral
// range, and each one is held for the life of the process by an abstract local socket named
// after it, which every other test process sees and which goes away with the process.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

namespace Halyard::Networking::Testing {

namespace detail {

// Below 32768, where Linux starts handing out ephemeral ports, and away from the streamer's
// fixed ports (38810-38850).
inline constexpr int FirstTestPort = 20000;
inline constexpr int TestPortCount = 12000;

// Holds the name for this port across all processes of the machine; the descriptor stays open
// until the process ends.
inline bool ClaimAcrossProcesses(int port) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    char name[64];
    int length = std::snprintf(name, sizeof name, "halyard-test-port-%d", port);
    // Abstract name: a leading zero byte, no file on disk.
    std::memcpy(address.sun_path + 1, name, static_cast<size_t>(length));
    auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(length));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
        ::close(fd);
        return false;
    }
    return true;
}

// Nothing holds the port right now, not even a connection lingering in TIME_WAIT.
inline bool Bindable(int type, int port) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace detail

// A port no other test process on this machine is given while this one runs, free right now for
// TCP and UDP; each call gives a different port.
inline int FreePort() {
    static std::mutex mutex;
    static std::minstd_rand random(std::random_device{}());
    static int next = static_cast<int>(random() % detail::TestPortCount);
    std::lock_guard lock(mutex);
    for (int tried = 0; tried < detail::TestPortCount; ++tried) {
        int port = detail::FirstTestPort + next;
        next = (next + 1) % detail::TestPortCount;
        if (!detail::ClaimAcrossProcesses(port)) continue;
        if (detail::Bindable(SOCK_STREAM, port) && detail::Bindable(SOCK_DGRAM, port)) return port;
        // Claimed but busy: keep the claim so this process never tries it again.
    }
    throw std::runtime_error("No free test port left");
}

// A block of ports for a whole session (a streamer's channels and discovery, a headset's own
// ports): 50 ports from base, of which the first 45 are free right now for TCP and UDP. The blocks
// lie between the single ports above (20000-31999) and the system's ephemeral range (from 32768),
// so no other listener or outgoing connection can share them: the channels listen with port reuse,
// so a shared port would split the headset's connections between two programs. A block is held
// across processes the way a single port is, and one whose ports still linger from an earlier case
// (TIME_WAIT) is passed over: the headset dials from fixed ports. A process needs one block at most.
inline int FreePortBlock() {
    constexpr int FirstBlockPort = 32000, BlockSize = 50, BlockCount = 15, PortsUsed = 45;
    int first = static_cast<int>(::getpid() % BlockCount);
    for (int tried = 0; tried < BlockCount; ++tried) {
        int base = FirstBlockPort + ((first + tried) % BlockCount) * BlockSize;
        if (!detail::ClaimAcrossProcesses(base)) continue;
        bool free = true;
        for (int p = base; p < base + PortsUsed && free; ++p)
            free = detail::Bindable(SOCK_STREAM, p) && detail::Bindable(SOCK_DGRAM, p);
        if (free) return base;
        // Busy: the claim stays with this process, which never needs a second block.
    }
    throw std::runtime_error("No free block of test ports left");
}

}  // namespace Halyard::Networking::Testing
