#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/Socket.h>
#include <Halyard/Networking/SocketException.h>
#include <Halyard/Networking/SocketExtensions.h>
#include <Halyard/Networking/SocketStream.h>

#include "RoundTrip.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

namespace Halyard::Networking {

// The text joins operation and system message, as in "connect: Connection refused", while the
// number is kept for callers that need to tell errors apart.
SocketException::SocketException(int errorCode, const std::string& operation)
    : Core::IOException(operation + ": " + std::strerror(errorCode)), _errorCode(errorCode) {}

namespace {
// Call it straight after the failed system call, since any other call in between may overwrite
// errno.
[[noreturn]] void ThrowErrno(const char* operation) { throw SocketException(errno, operation); }

void SetOption(int fd, int level, int name, const void* value, socklen_t size, const char* what) {
    if (::setsockopt(fd, level, name, value, size) != 0) ThrowErrno(what);
}

// The kernel's TCP state of the connection; -1 when it cannot be read.
int TcpState(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 ? info.tcpi_state : -1;
}
}  // namespace

std::shared_ptr<Socket> Socket::CreateTcp() {
    // SOCK_CLOEXEC keeps programs started by this process from inheriting the descriptor and
    // holding the port or connection open.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) ThrowErrno("socket");
    return std::make_shared<Socket>(fd);
}

std::shared_ptr<Socket> Socket::CreateUdp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) ThrowErrno("socket");
    return std::make_shared<Socket>(fd);
}

Socket::Socket(int fd) : _fd(fd) {}

Socket::~Socket() {
    if (_fd >= 0) ::close(_fd);
}

// Counting before the system call keeps the descriptor open until the call returns. Without it,
// close could free the number and the system could give it to an unrelated file while this thread
// still uses it.
Socket::Use::Use(const Socket& socket) : _socket(socket) {
    std::lock_guard lock(socket._mutex);
    if (socket._disposed || socket._fd < 0) throw Core::ObjectDisposedException("Socket");
    ++socket._users;
    fd = socket._fd;
}

// The last user to leave wakes a waiting Dispose, and closes the descriptor itself if the socket
// has been disposed.
Socket::Use::~Use() {
    std::lock_guard lock(_socket._mutex);
    if (--_socket._users == 0) _socket._unused.notify_all();
    _socket.CloseIfUnusedLocked();
}

// Requires _mutex. Setting _fd to -1 prevents a second close here or in the destructor.
void Socket::CloseIfUnusedLocked() const {
    if (_disposed && _users == 0 && _fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
}

// With on set and seconds at 0, closing discards unsent data and resets the connection instead of
// ending it in the normal way.
void Socket::SetLinger(bool on, int seconds) {
    Use use(*this);
    linger value{on ? 1 : 0, seconds};
    SetOption(use.fd, SOL_SOCKET, SO_LINGER, &value, sizeof value, "setsockopt(SO_LINGER)");
}

void Socket::SetNoDelay(bool on) {
    Use use(*this);
    int value = on ? 1 : 0;
    SetOption(use.fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value, "setsockopt(TCP_NODELAY)");
}

void Socket::SetSendTimeout(int milliseconds) {
    Use use(*this);
    // timeval takes seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A value of 0
    // means no timeout.
    timeval value{milliseconds / 1000, (milliseconds % 1000) * 1000};
    SetOption(use.fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value, "setsockopt(SO_SNDTIMEO)");
}

void Socket::SetReceiveTimeout(int milliseconds) {
    Use use(*this);
    timeval value{milliseconds / 1000, (milliseconds % 1000) * 1000};
    SetOption(use.fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value, "setsockopt(SO_RCVTIMEO)");
}

// Takes effect for a later Bind, so call it first.
void Socket::SetReuseAddress(bool on) {
    Use use(*this);
    int value = on ? 1 : 0;
    SetOption(use.fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value, "setsockopt(SO_REUSEADDR)");
    SetOption(use.fd, SOL_SOCKET, SO_REUSEPORT, &value, sizeof value, "setsockopt(SO_REUSEPORT)");
}

void Socket::SetKeepAlive(bool on) {
    Use use(*this);
    int value = on ? 1 : 0;
    SetOption(use.fd, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value, "setsockopt(SO_KEEPALIVE)");
}

void Socket::Bind(const IPEndPoint& local) {
    Use use(*this);
    sockaddr_storage address;
    socklen_t length = local.ToSockAddr(address);
    if (::bind(use.fd, reinterpret_cast<sockaddr*>(&address), length) != 0) ThrowErrno("bind");
}

void Socket::Listen(int backlog) {
    Use use(*this);
    // A negative backlog asks for the system maximum.
    if (::listen(use.fd, backlog < 0 ? SOMAXCONN : backlog) != 0) ThrowErrno("listen");
}

std::shared_ptr<Socket> Socket::Accept() {
    Use use(*this);
    for (;;) {
        int fd = ::accept4(use.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            auto accepted = std::make_shared<Socket>(fd);
            accepted->_accepted = true;
            return accepted;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // A shut-down listener gives EINVAL.
        if (IsDisposed() || errno == EINVAL) return nullptr;
        ThrowErrno("accept");
    }
}

namespace {
// How long a repeated SYN-ACK's answer may take: a round trip on the slowest path a dial expects.
constexpr auto HandshakeAnswerWait = std::chrono::seconds(1);

// A dial half way through a simultaneous open (SYN_RECV, or established but not yet seen so): when
// the handshake's last packet was lost, only the kernel's repeated SYN-ACK (one retransmission
// time after the SYN) gets an answer from an established peer, which sends nothing of its own. The
// time to wait for that repeat and its answer; none when the dial is not half way.
std::optional<std::chrono::steady_clock::time_point> HalfOpenLimit(int fd,
                                                                   std::chrono::steady_clock::time_point started) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
    if (info.tcpi_state != TCP_SYN_RECV && info.tcpi_state != TCP_ESTABLISHED) return std::nullopt;
    auto now = std::chrono::steady_clock::now();
    auto repeat = info.tcpi_retransmits == 0 ? started + std::chrono::microseconds(info.tcpi_rto) : now;
    return std::max(now, repeat) + HandshakeAnswerWait;
}

// Waits for a dial's handshake to end until limit: true once connected, false on failure or time.
bool AwaitConnected(int fd, std::chrono::steady_clock::time_point limit) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() <= 0) return TcpState(fd) == TCP_ESTABLISHED;
        pollfd entry{fd, POLLOUT, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (ready == 0) continue;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
        return TcpState(fd) == TCP_ESTABLISHED;
    }
}

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void Socket::Connect(const IPEndPoint& remote, int timeoutMs) {
    Use use(*this);
    sockaddr_storage address;
    socklen_t length = remote.ToSockAddr(address);
    int flags = ::fcntl(use.fd, F_GETFL);
    ::fcntl(use.fd, F_SETFL, flags | O_NONBLOCK);
    struct RestoreFlags {
        int fd, flags;
        ~RestoreFlags() { ::fcntl(fd, F_SETFL, flags); }
    } restore{use.fd, flags};

    auto started = std::chrono::steady_clock::now();
    auto connected = [&] {
        _handshakeUs.store(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count(),
            std::memory_order_relaxed);
    };
    _handshakeUs.store(0, std::memory_order_relaxed);
    _dialStartedNs.store(started.time_since_epoch() / std::chrono::nanoseconds(1), std::memory_order_relaxed);
    _dialHalfOpenTimeSpent.store(false, std::memory_order_relaxed);
    if (::connect(use.fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return connected();
    if (errno != EINPROGRESS && errno != EINTR) ThrowErrno("connect");

    auto deadline = started + std::chrono::milliseconds(timeoutMs);
    bool extended = false;
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // Two dials that crossed (a simultaneous open) are half way through the handshake:
                // cutting it now would reset the connection the peer may already hold as established.
                if (extended) {
                    _dialHalfOpenTimeSpent.store(true, std::memory_order_relaxed);
                    throw Core::TimeoutException("Connecting timed out.");
                }
                auto limit = HalfOpenLimit(use.fd, started);
                if (!limit) throw Core::TimeoutException("Connecting timed out.");
                extended = true;
                deadline = *limit;
                continue;
            }
            wait = static_cast<int>(left.count());
        }
        pollfd entry{use.fd, POLLOUT, 0};
        int ready = ::poll(&entry, 1, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            ThrowErrno("poll");
        }
        if (ready == 0) continue;
        if (IsDisposed()) throw Core::ObjectDisposedException("Socket");
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(use.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) ThrowErrno("getsockopt(SO_ERROR)");
        if (error != 0) throw SocketException(error, "connect");
        return connected();
    }
}

bool Socket::FinishHandshake() {
    Use use(*this);
    if (_dialHalfOpenTimeSpent.load(std::memory_order_relaxed)) return TcpState(use.fd) == TCP_ESTABLISHED;
    std::chrono::steady_clock::time_point started{
        std::chrono::nanoseconds(_dialStartedNs.load(std::memory_order_relaxed))};
    auto limit = HalfOpenLimit(use.fd, started);
    if (!limit) return false;
    _dialHalfOpenTimeSpent.store(true, std::memory_order_relaxed);
    if (!AwaitConnected(use.fd, *limit)) return false;
    _handshakeUs.store((SteadyNowNs() - _dialStartedNs.load(std::memory_order_relaxed)) / 1000,
                       std::memory_order_relaxed);
    return true;
}

void Socket::AbandonDial() {
    Use use(*this);
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    if (::connect(use.fd, &unspecified, sizeof unspecified) != 0) ThrowErrno("connect(AF_UNSPEC)");
    // Dropping a dial leaves its reset as the socket's pending error; the next dial must not read it.
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(use.fd, SOL_SOCKET, SO_ERROR, &error, &size);
}

namespace {
// BBR's own minimum expires after 10 s and it then measures the path afresh; the kernel's stays.
constexpr auto RoundTripWatch = std::chrono::seconds(8);
constexpr auto RoundTripLookEvery = std::chrono::milliseconds(5);
constexpr size_t WatchedPieceBytes = 64 * 1024;
}  // namespace

void Socket::WatchRoundTrip() {
    // A listener's connection took its one round-trip sample from its own SYN-ACK to the peer's ACK.
    if (_accepted) return;
    _nextLook.store(0, std::memory_order_relaxed);
    _watchUntil.store(SteadyNowNs() + std::chrono::nanoseconds(RoundTripWatch).count(), std::memory_order_relaxed);
}

bool Socket::WatchingRoundTrip(int fd) {
    int64_t until = _watchUntil.load(std::memory_order_relaxed);
    if (until == 0) return false;
    int64_t now = SteadyNowNs();
    if (now >= until) {
        _watchUntil.store(0, std::memory_order_relaxed);
        return false;
    }
    if (now < _nextLook.load(std::memory_order_relaxed)) return true;
    _nextLook.store(now + std::chrono::nanoseconds(RoundTripLookEvery).count(), std::memory_order_relaxed);
    auto handshakeUs = _handshakeUs.load(std::memory_order_relaxed);
    if (detail::LookAtRoundTrip(fd, handshakeUs) == detail::RoundTripLook::Unsure) return true;
    _watchUntil.store(0, std::memory_order_relaxed);
    return false;
}

void Socket::SendAll(std::span<const uint8_t> data) {
    Use use(*this);
    size_t sent = 0;
    while (sent < data.size()) {
        size_t piece = data.size() - sent;
        if (WatchingRoundTrip(use.fd)) piece = std::min(piece, WatchedPieceBytes);
        ssize_t n = ::send(use.fd, data.data() + sent, piece, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno("send");
        }
        sent += static_cast<size_t>(n);
    }
}

// On TCP, 0 for a non-empty buffer means the peer has finished sending or the receiving side was
// shut down.
size_t Socket::Receive(std::span<uint8_t> buffer) {
    Use use(*this);
    for (;;) {
        ssize_t n = ::recv(use.fd, buffer.data(), buffer.size(), 0);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        ThrowErrno("recv");
    }
}

size_t Socket::SendTo(std::span<const uint8_t> data, const IPEndPoint& remote) {
    Use use(*this);
    sockaddr_storage address;
    socklen_t length = remote.ToSockAddr(address);
    for (;;) {
        ssize_t n =
            ::sendto(use.fd, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        ThrowErrno("sendto");
    }
}

size_t Socket::ReceiveFrom(std::span<uint8_t> buffer, IPEndPoint& remote) {
    Use use(*this);
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ssize_t n = ::recvfrom(use.fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&address), &length);
        if (n >= 0) {
            // A receive woken by Dispose can return 0 just like an empty datagram, so the flag
            // tells them apart.
            if (IsDisposed()) throw Core::ObjectDisposedException("Socket");
            remote = IPEndPoint::FromSockAddr(reinterpret_cast<sockaddr*>(&address));
            return static_cast<size_t>(n);
        }
        if (errno == EINTR) continue;
        ThrowErrno("recvfrom");
    }
}

// Holds _mutex instead of a Use, so the descriptor cannot be closed meanwhile and a disposed
// socket causes no exception.
void Socket::Shutdown(int how) noexcept {
    std::lock_guard lock(_mutex);
    if (_fd >= 0) ::shutdown(_fd, how);
}

// Later callers return at once, possibly before the descriptor is closed. The waits release the
// mutex, which leaving users need, and last about 2.2 seconds at most; if a user remains after
// that, its Use closes the descriptor.
void Socket::Dispose() {
    std::unique_lock lock(_mutex);
    if (_disposed) return;
    _disposed = true;
    if (_fd < 0) return;
    if (_users > 0) {
        // Shutting the receiving side wakes blocked receives and accepts without sending a FIN,
        // so the close below still resets the connection and leaves no TIME_WAIT on the port.
        ::shutdown(_fd, SHUT_RD);
        if (!_unused.wait_for(lock, std::chrono::milliseconds(200), [this] { return _users == 0; })) {
            // A send blocked on a stalled peer wakes only on a full shutdown.
            ::shutdown(_fd, SHUT_RDWR);
            _unused.wait_for(lock, std::chrono::seconds(2), [this] { return _users == 0; });
        }
    }
    // No thread disposes a socket from inside one of its own calls on it, so nobody is left here.
    CloseIfUnusedLocked();
}

bool Socket::IsDisposed() const {
    std::lock_guard lock(_mutex);
    return _disposed;
}

bool Socket::IsConnected() const {
    try {
        Use use(*this);
        sockaddr_storage address;
        socklen_t length = sizeof address;
        return ::getpeername(use.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    } catch (const Core::ObjectDisposedException&) {
        return false;
    }
}

bool Socket::IsEstablished() const {
    try {
        Use use(*this);
        return TcpState(use.fd) == TCP_ESTABLISHED;
    } catch (const Core::ObjectDisposedException&) {
        return false;
    }
}

bool Socket::IsReadable() const {
    try {
        Use use(*this);
        pollfd entry{use.fd, POLLIN, 0};
        // Hang-up and error count as readable because a receive would then return at once instead
        // of blocking.
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    } catch (const Core::ObjectDisposedException&) {
        return false;
    }
}

int Socket::Available() const {
    try {
        Use use(*this);
        int count = 0;
        if (::ioctl(use.fd, FIONREAD, &count) != 0) return 0;
        return count;
    } catch (const Core::ObjectDisposedException&) {
        return 0;
    }
}

bool Socket::PeerClosed() const {
    try {
        Use use(*this);
        uint8_t byte;
        ssize_t n = ::recv(use.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0) return n == 0;  // data waiting, or the orderly end
        return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    } catch (const Core::ObjectDisposedException&) {
        return true;
    }
}

int Socket::TakeError() const {
    try {
        Use use(*this);
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(use.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
        return error;
    } catch (const Core::ObjectDisposedException&) {
        return 0;
    }
}

std::optional<IPEndPoint> Socket::LocalEndPoint() const {
    try {
        Use use(*this);
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(use.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
        auto endpoint = IPEndPoint::FromSockAddr(reinterpret_cast<sockaddr*>(&address));
        if (endpoint.Port == 0) return std::nullopt;  // not bound yet
        return endpoint;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<IPEndPoint> Socket::RemoteEndPoint() const {
    try {
        Use use(*this);
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(use.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
        return IPEndPoint::FromSockAddr(reinterpret_cast<sockaddr*>(&address));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The number is not counted as a use, so it is valid only until the socket closes; after that the
// result is -1.
int Socket::Handle() const {
    std::lock_guard lock(_mutex);
    return _fd;
}

std::optional<IPEndPoint> SocketExtensions::GetLocalIPEndPoint(const std::shared_ptr<Socket>& socket) {
    if (!socket) return std::nullopt;
    return socket->LocalEndPoint();
}

void SocketExtensions::SetTcpKeepAlive(const std::shared_ptr<Socket>&, int) {}

SocketStream::SocketStream(std::shared_ptr<Socket> socket, bool ownsSocket)
    : _socket(std::move(socket)), _ownsSocket(ownsSocket) {}

SocketStream::~SocketStream() {
    if (_ownsSocket) _socket->Dispose();
}

size_t SocketStream::Read(std::span<uint8_t> buffer) {
    if (_disposed) throw Core::ObjectDisposedException("SocketStream");
    // An empty read returns early, so it does not block waiting for data.
    if (buffer.empty()) return 0;
    return _socket->Receive(buffer);
}

void SocketStream::Write(std::span<const uint8_t> data) {
    if (_disposed) throw Core::ObjectDisposedException("SocketStream");
    _socket->SendAll(data);
}

// The atomic exchange lets one caller through. Without ownership the socket stays open, and a read
// already blocked on it is not woken.
void SocketStream::Dispose() {
    if (_disposed.exchange(true)) return;
    if (_ownsSocket) _socket->Dispose();
}

}  // namespace Halyard::Networking
