#pragma once
// A blocking POSIX socket shared between the threads that use it. Dispose() shuts the connection
// down so that a blocked receive, accept, send or connect wakes, waits for those calls to leave
// and then closes the descriptor: the port is free when Dispose returns, and a descriptor number
// is never reused under a running call.
#include <Halyard/Core/Disposable.h>
#include <Halyard/Networking/IPEndPoint.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace Halyard::Networking {

class Socket final : public Core::IDisposable, public std::enable_shared_from_this<Socket> {
public:
    // IPv4 sockets; SocketException when the system refuses one.
    static std::shared_ptr<Socket> CreateTcp();
    static std::shared_ptr<Socket> CreateUdp();
    // Takes ownership of an open descriptor.
    explicit Socket(int fd);
    ~Socket() override;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    void SetLinger(bool on, int seconds);
    void SetNoDelay(bool on);
    void SetSendTimeout(int milliseconds);
    // Bounds a blocking receive; a receive that times out throws SocketException(EAGAIN).
    void SetReceiveTimeout(int milliseconds);
    // SO_REUSEADDR and SO_REUSEPORT together, so a dial can leave from a port that also listens.
    void SetReuseAddress(bool on);
    void SetKeepAlive(bool on);

    void Bind(const IPEndPoint& local);
    void Listen(int backlog = -1);  // -1: the system's default backlog
    // Blocks until a connection arrives; none once the socket is shut down or disposed.
    std::shared_ptr<Socket> Accept();
    // Connects within timeoutMs (-1: no limit of ours). SocketException on refusal and the like,
    // TimeoutException when the time runs out, ObjectDisposedException when disposed meanwhile.
    // A dial half way through a simultaneous open when its time runs out is given until its
    // kernel's repeated SYN-ACK has had a second to be answered.
    void Connect(const IPEndPoint& remote, int timeoutMs);
    // After a Connect whose time ran out: a peer SYN that came since has put the dial half way
    // through a simultaneous open, and dropping it would reset a connection the peer may hold as
    // won. Gives it the time Connect gives a dial found half way at its deadline (none when Connect
    // already gave it that time); true once the handshake has ended, false otherwise.
    bool FinishHandshake();
    // Drops a dial that has not connected (or has failed), so that Connect can be called again on
    // the same socket: it keeps its port, and its next SYN's sequence number follows the last one's
    // (a new socket's would not), so routers that have seen the last SYN pass the next. A dial half
    // way through its handshake is reset.
    void AbandonDial();

    // Writes all of data (MSG_NOSIGNAL). SocketException on failure (EAGAIN: send time-out).
    void SendAll(std::span<const uint8_t> data);
    // For the first seconds of a connection that may have come out of a simultaneous open, the
    // writes look at the kernel's round-trip estimate and mend a false minimum (see RoundTrip.h).
    // Meanwhile a long write goes to the kernel in pieces, so it is looked at while it drains.
    void WatchRoundTrip();
    // Blocks until data arrive; 0 at the end of the stream. SocketException on failure.
    size_t Receive(std::span<uint8_t> buffer);
    // UDP.
    size_t SendTo(std::span<const uint8_t> data, const IPEndPoint& remote);
    size_t ReceiveFrom(std::span<uint8_t> buffer, IPEndPoint& remote);

    // Shuts the connection down; failures are ignored.
    void Shutdown(int how) noexcept;
    void Dispose() override;
    bool IsDisposed() const;

    bool IsConnected() const;
    // The TCP handshake is complete (IsConnected also holds half way through a simultaneous open).
    bool IsEstablished() const;
    // Poll with zero wait.
    bool IsReadable() const;
    // Bytes that can be read without waiting (0 on failure).
    int Available() const;
    // The peer has ended or reset the connection: one look that takes nothing, so a reader on
    // another thread cannot make a live connection look closed.
    bool PeerClosed() const;
    // The error a failed connection left pending (SO_ERROR, which reading clears), 0 when none.
    int TakeError() const;
    std::optional<IPEndPoint> LocalEndPoint() const;
    std::optional<IPEndPoint> RemoteEndPoint() const;

    // The descriptor, for diagnostics; -1 once closed.
    int Handle() const;

private:
    // Keeps the descriptor open for one call.
    class Use {
    public:
        explicit Use(const Socket& socket);
        ~Use();
        int fd;

    private:
        const Socket& _socket;
    };
    void CloseIfUnusedLocked() const;
    // Whether the round trip is still being watched; looks at it now and then.
    bool WatchingRoundTrip(int fd);

    mutable std::mutex _mutex;
    mutable int _fd;
    mutable int _users = 0;
    mutable std::condition_variable _unused;
    bool _disposed = false;
    // Steady-clock nanoseconds; 0 when not watching.
    std::atomic<int64_t> _watchUntil{0};
    std::atomic<int64_t> _nextLook{0};
    // Microseconds from the SYN of the dial that connected to its end; 0 when not dialled.
    std::atomic<int64_t> _handshakeUs{0};
    // The steady clock (ns) at the last dial's SYN, and whether its time ran out half way already.
    std::atomic<int64_t> _dialStartedNs{0};
    std::atomic<bool> _dialHalfOpenTimeSpent{false};
    // Came from a listener: opened by the peer alone, never from both ends at once.
    bool _accepted = false;
};

}  // namespace Halyard::Networking
