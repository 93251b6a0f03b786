#include "ChannelStream.h"

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Networking/NetClient.h>
#include <Halyard/Networking/SocketException.h>
#include <Halyard/Networking/SocketExtensions.h>
#include <Halyard/Networking/SocketStream.h>

#include <netdb.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace Halyard::Networking {

using namespace Halyard::Core;

const char* ToString(ConnectionStatus status) {
    switch (status) {
        case ConnectionStatus::Disconnected: return "Disconnected";
        case ConnectionStatus::ConnectingToServer: return "ConnectingToServer";
        case ConnectionStatus::ConnectedToServer: return "ConnectedToServer";
        case ConnectionStatus::ConnectingToPeer: return "ConnectingToPeer";
        case ConnectionStatus::ConnectedToPeer: return "ConnectedToPeer";
    }
    return "Unknown";
}

namespace {
std::mutex g_hostMutex;
std::string g_defaultHost = "rendezvous.halyard.example";

// Rethrowing is how the stored exception's type is recovered; anything but a SocketException
// counts as a different failure.
bool IsAddressInUse(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SocketException& e) {
        // Linux reports a connect whose address pair is taken as EADDRNOTAVAIL.
        return e.ErrorCode() == EADDRINUSE || e.ErrorCode() == EADDRNOTAVAIL;
    } catch (...) {
        return false;
    }
}

// Why a socket that should carry the channel does not: the pending error a reset left, or what
// the socket's state shows.
std::string DescribeLoss(const std::shared_ptr<Socket>& socket) {
    if (!socket) return "it has no socket";
    if (socket->IsDisposed()) return "its socket was closed";
    if (int error = socket->TakeError()) return std::string("its connection failed: ") + std::strerror(error);
    if (!socket->IsConnected()) return "its socket is not connected";
    if (socket->PeerClosed()) return "the peer closed the connection";
    return "its connection is gone";
}

IPEndPoint Resolve(const std::string& host, int port) {
    if (auto address = IPAddress::TryParse(host)) return {*address, port};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0 || !result)
        throw IOException("Cannot resolve the rendezvous server's host: " + std::string(gai_strerror(rc)));
    IPEndPoint endpoint = IPEndPoint::FromSockAddr(result->ai_addr);
    ::freeaddrinfo(result);
    endpoint.Port = port;
    return endpoint;
}
}  // namespace

Event<>& NetClient::BindAccessError() {
    // One event shared by all clients, created on first use.
    static Event<> event;
    return event;
}

void NetClient::SetDefaultServerHost(std::string host) {
    std::lock_guard lock(g_hostMutex);
    g_defaultHost = std::move(host);
}

std::string NetClient::DefaultServerHost() {
    std::lock_guard lock(g_hostMutex);
    return g_defaultHost;
}

void NetClient::SetServerHost(std::string host) {
    std::lock_guard lock(_mutex);
    _serverHost = std::move(host);
}

// The client's own host wins, and an empty one falls back to the process-wide default. The inner
// scope ends first so that the two mutexes are not held together.
std::string NetClient::ServerHost() const {
    {
        std::lock_guard lock(_mutex);
        if (!_serverHost.empty()) return _serverHost;
    }
    return DefaultServerHost();
}

// Counts one piece of work for as long as the guard exists. Lambdas capture a copy, which counts
// again, so the client stays alive until the pool has destroyed the lambda, even if the function
// that started it has returned.
NetClient::WorkGuard::WorkGuard(NetClient* client) : _client(client) {
    std::lock_guard lock(client->_workMutex);
    ++client->_work;
}

NetClient::WorkGuard::WorkGuard(const WorkGuard& other) : WorkGuard(other._client) {}

NetClient::WorkGuard::~WorkGuard() {
    std::lock_guard lock(_client->_workMutex);
    // Notifying under the lock keeps the waiting destructor from continuing, and destroying this
    // condition variable, before notify_all has finished.
    if (--_client->_work == 0) _client->_workDone.notify_all();
}

NetClient::NetClient(IPEndPoint localEndPoint, bool keepAlive, NetClientTimings timings)
    : _localEndPoint(localEndPoint), _keepAlive(keepAlive), _timings(timings) {
    // Address reuse from the first socket on: a socket of this port that the system still holds
    // after closing must never keep the channel from binding its port again.
    _client = CreateClient(_localEndPoint, std::nullopt, _keepAlive, true, _timings);
}

NetClient::~NetClient() {
    Dispose();
    WaitForBackgroundWork();
}

int NetClient::BackgroundWorkCount() const {
    std::lock_guard lock(_workMutex);
    return _work;
}

// Must not be called by code that itself holds a WorkGuard on this client: the count could then
// never reach zero.
void NetClient::WaitForBackgroundWork() {
    std::unique_lock lock(_workMutex);
    _workDone.wait(lock, [this] { return _work == 0; });
}

// Returns a shared copy, so the socket object outlives a concurrent release. It may already be
// disposed by the time the caller uses it, and it is null after a release or a failed re-creation.
std::shared_ptr<Socket> NetClient::CurrentSocket() const {
    std::lock_guard lock(_mutex);
    return _client;
}

std::shared_ptr<Stream> NetClient::Stream() const {
    std::lock_guard lock(_mutex);
    return _stream;
}

void NetClient::SetStream(std::shared_ptr<Core::Stream> stream) {
    // Declared outside the locked scope so that the last reference to the old stream is dropped
    // without the mutex held.
    std::shared_ptr<Core::Stream> old;
    {
        std::lock_guard lock(_mutex);
        old = std::exchange(_stream, std::move(stream));
    }
}

namespace {
// The clients whose status handlers run on this thread, so that a wait from inside one of them
// does not wait for itself.
thread_local std::vector<const NetClient*> t_raising;
}  // namespace

void NetClient::SetStatus(ConnectionStatus status) {
    {
        std::lock_guard lock(_mutex);
        if (_status.exchange(status) == status) return;
        ++_statusHandlersRunning;
    }
    RaiseStatusChanged();
}

void NetClient::RaiseStatusChanged() {
    struct Running {
        NetClient* client;
        explicit Running(NetClient* c) : client(c) { t_raising.push_back(c); }
        ~Running() {
            t_raising.pop_back();
            std::lock_guard lock(client->_mutex);
            if (--client->_statusHandlersRunning == 0) client->_statusHandlersDone.notify_all();
        }
    } running(this);
    OnStatusChanged();
}

bool NetClient::WaitForStatusHandlers(std::chrono::milliseconds timeout) {
    const auto own = static_cast<int>(std::count(t_raising.begin(), t_raising.end(), this));
    ThreadPool::BlockingScope blocking;
    std::unique_lock lock(_mutex);
    return _statusHandlersDone.wait_for(lock, timeout, [&] { return _statusHandlersRunning <= own; });
}

void NetClient::OnStatusChanged() { StatusChanged.Raise(*this); }

bool NetClient::Connected() {
    auto socket = CurrentSocket();
    if (socket && socket->IsConnected()) return true;
    auto status = Status();
    if (status == ConnectionStatus::ConnectedToServer || status == ConnectionStatus::ConnectedToPeer) {
        spdlog::info("The channel of port {} disconnects ({}): {}", _localEndPoint.Port, ToString(status),
                     DescribeLoss(socket));
        Disconnect();
    }
    return false;
}

int NetClient::DataAvailable() {
    if (!Connected()) return 0;
    auto socket = CurrentSocket();
    return socket ? socket->Available() : 0;
}

std::optional<IPEndPoint> NetClient::LocalEndPoint() const {
    return SocketExtensions::GetLocalIPEndPoint(CurrentSocket());
}

bool NetClient::IsConnected(bool disconnect) {
    auto socket = CurrentSocket();
    if (!socket) return false;
    bool alive = socket->IsConnected() && !socket->PeerClosed();
    if (alive) return true;
    auto status = Status();
    if (status != ConnectionStatus::Disconnected)
        spdlog::info("The channel of port {} disconnects ({}): {}", _localEndPoint.Port, ToString(status),
                     DescribeLoss(socket));
    if (disconnect) Disconnect();
    else SetStatus(ConnectionStatus::Disconnected);
    return false;
}

// The blocking scope covers the wait alone and ends on return, while the lock itself moves to the
// caller.
std::unique_lock<std::mutex> NetClient::AcquireWriteLock() {
    ThreadPool::BlockingScope blocking;
    return std::unique_lock<std::mutex>(_writeLock);
}

// Arguments are taken by value because the coroutine may resume after the caller's own variables
// are gone. The guard in its frame holds off destruction until it ends.
Task<void> NetClient::ConnectToServerAsync(std::vector<uint8_t> connectionId,
                                           std::shared_ptr<Interfaces::AesCryptoProvider> aes, int port) {
    WorkGuard guard(this);
    SetStatus(ConnectionStatus::ConnectingToServer);
    try {
        // Awaited tasks are held in locals: temporaries inside co_await are not safe with g++ 12.
        if (_addressInUse.exchange(false)) {
            auto delay = Task<>::Delay(_timings.AddressInUseDelayMs);
            co_await delay;
        }
        auto work = Task<>::Run([this, guard, connectionId, aes, port] {
            ThreadPool::BlockingScope blocking;
            ConnectToServerBlocking(connectionId, aes, port);
        });
        co_await work;
    } catch (...) {
        // Remembered for the following call; this attempt still fails and its exception reaches
        // the caller. The status stays at ConnectingToServer until the caller disconnects.
        if (IsAddressInUse(std::current_exception())) _addressInUse = true;
        throw;
    }
    SetStatus(ConnectionStatus::ConnectedToServer);
}

void NetClient::ConnectToServerBlocking(const std::vector<uint8_t>& connectionId,
                                        const std::shared_ptr<Interfaces::AesCryptoProvider>& aes, int port) {
    auto socket = CurrentSocket();
    if (!socket) throw InvalidOperationException("The client has no socket.");
    auto server = Resolve(ServerHost(), port);
    socket->Connect(server, _timings.ServerConnectTimeoutMs);
    // The identifier travels in clear so that the server can pick the key for the rest.
    socket->SendAll(connectionId);
    // Installed after the identifier has been sent, since everything written through this stream
    // is encrypted.
    SetStream(detail::MakeChannelStream(socket, true, aes));
}

// For readers and writers that saw an error on a particular stream. If that stream has been
// replaced meanwhile, the error belongs to an old connection and the new one is left alone.
void NetClient::DisconnectIfCurrent(const std::shared_ptr<Core::Stream>& stream) {
    if (Status() == ConnectionStatus::Disconnected) return;
    uint64_t generation;
    {
        std::lock_guard lifecycle(_lifecycleMutex);
        {
            std::lock_guard lock(_mutex);
            // Compared with the lifecycle mutex held, so no other release can swap the channel
            // between this test and the teardown.
            if (_stream != stream) return;
        }
        generation = ReleaseAndRecreate(true, false);
    }
    // Raised after the lifecycle mutex is dropped, because a handler may call back into the client
    // and need it.
    SetStatusFor(generation, ConnectionStatus::Disconnected);
}

// Callers hold the lifecycle mutex. The fields are detached under the state mutex and disposed
// after it is released, so other threads see an empty client at once and slow closes do not block
// them.
void NetClient::ReleaseClient() {
    std::shared_ptr<TaskCompletionSource<bool>> pending;
    std::shared_ptr<Core::Stream> stream;
    std::shared_ptr<Socket> socket;
    std::vector<DisposablePtr> bag;
    {
        std::lock_guard lock(_mutex);
        pending = std::exchange(_pendingConnect, nullptr);
        stream = std::exchange(_stream, nullptr);
        _winnerEndPoint.reset();
        socket = std::exchange(_client, nullptr);
        bag.swap(_attemptBag);
    }
    // Cancelled on the pool: the attempt's continuation must not run inside this release.
    if (pending) ThreadPool::Post([pending] { pending->TrySetCanceled(); });
    // Caught separately so that a stream which fails to close does not keep the socket and the
    // attempt's items from being released.
    try {
        if (stream) stream->Dispose();
    } catch (const std::exception& e) {
        spdlog::debug("Releasing a channel stream failed: {}", e.what());
    }
    if (socket) socket->Dispose();
    for (auto& item : bag) {
        try {
            item->Dispose();
        } catch (const std::exception& e) {
            spdlog::debug("Releasing an attempt socket failed: {}", e.what());
        }
    }
}

uint64_t NetClient::ReleaseAndRecreate(bool fallBackToWinner, bool shutDownReceiving) {
    std::optional<IPEndPoint> winner;
    if (fallBackToWinner) {
        std::lock_guard lock(_mutex);
        // Copied first because ReleaseClient clears it.
        winner = _winnerEndPoint;
    }
    // Wakes blocked readers. Only the receiving side: a FIN now could leave the port in TIME_WAIT,
    // while the release below resets the connection.
    if (shutDownReceiving)
        if (auto socket = CurrentSocket()) socket->Shutdown(SHUT_RD);
    try {
        ReleaseClient();
        auto fresh = CreateClient(_localEndPoint, winner, _keepAlive, true, _timings);
        std::shared_ptr<Socket> replaced;
        {
            std::lock_guard lock(_mutex);
            // Dispose may have set the flag while the new socket was being bound; installing it
            // then would leave a socket that nobody closes.
            if (_disposed) {
                replaced = fresh;
            } else {
                replaced = std::exchange(_client, fresh);
            }
        }
        if (replaced) replaced->Dispose();
    } catch (const std::exception& e) {
        spdlog::warn("Re-creating a channel socket failed: {}", e.what());
    }
    std::lock_guard lock(_mutex);
    // Advances even if no socket could be created. The client then has none, and a server connect
    // throws until a later disconnection succeeds in making one.
    return ++_generation;
}

void NetClient::SetStatusFor(uint64_t generation, ConnectionStatus status) {
    {
        std::lock_guard lock(_mutex);
        if (_generation != generation) return;
        if (_status.exchange(status) == status) return;
        ++_statusHandlersRunning;
    }
    RaiseStatusChanged();
}

void NetClient::Disconnect() {
    if (Status() == ConnectionStatus::Disconnected) return;
    uint64_t generation;
    {
        std::lock_guard lifecycle(_lifecycleMutex);
        generation = ReleaseAndRecreate(true, false);
    }
    SetStatusFor(generation, ConnectionStatus::Disconnected);
}

// Unlike Disconnect, this runs whatever the status is, which also aborts an attempt in progress.
// It wakes blocked readers and does not fall back to the last peer connection's local endpoint
// when binding again.
void NetClient::ForceDisconnect() {
    uint64_t generation;
    {
        std::lock_guard lifecycle(_lifecycleMutex);
        generation = ReleaseAndRecreate(false, true);
    }
    SetStatusFor(generation, ConnectionStatus::Disconnected);
}

void NetClient::Dispose() {
    {
        std::lock_guard lock(_mutex);
        if (_disposed) return;
        // Set before the release so that a re-creation or attempt already running discards its
        // sockets instead of installing them.
        _disposed = true;
    }
    {
        std::lock_guard lifecycle(_lifecycleMutex);
        // ReleaseClient locks the state mutex itself, so that mutex is taken after it returns.
        ReleaseClient();
        std::lock_guard lock(_mutex);
        ++_generation;
    }
    // Nothing newer can begin once disposed.
    SetStatus(ConnectionStatus::Disconnected);
}

void NetClient::AddToAttempt(DisposablePtr item) {
    bool disposeNow = false;
    {
        std::lock_guard lock(_mutex);
        if (_disposed) disposeNow = true;
        else _attemptBag.push_back(item);
    }
    if (disposeNow) item->Dispose();
}

void NetClient::MemoryCopy(const void* source, void* destination, int count) {
    // memmove permits overlapping ranges, and a zero or negative count copies nothing.
    if (count > 0) std::memmove(destination, source, static_cast<size_t>(count));
}

namespace {
void ApplyCommonOptions(const std::shared_ptr<Socket>& socket, bool keepAlive, bool reuse,
                        const NetClientTimings& timings) {
    socket->SetLinger(true, 0);
    socket->SetNoDelay(true);
    socket->SetSendTimeout(timings.SendTimeoutMs);
    if (keepAlive) SocketExtensions::SetTcpKeepAlive(socket, 30000);
    if (reuse) socket->SetReuseAddress(true);
}
}  // namespace

// Tries the wanted endpoint, pauses, then tries the fallback, or the same endpoint again if there
// is none. The pause blocks the calling thread, the constructor's included. Bind failures are not
// thrown, so callers cannot assume that the socket holds the requested port.
std::shared_ptr<Socket> NetClient::CreateClient(const IPEndPoint& local, const std::optional<IPEndPoint>& fallback,
                                                bool keepAlive, bool reuse, const NetClientTimings& timings) {
    auto socket = Socket::CreateTcp();
    ApplyCommonOptions(socket, keepAlive, reuse, timings);
    try {
        socket->Bind(local);
    } catch (const SocketException&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timings.RebindDelayMs));
        try {
            socket->Bind(fallback.value_or(local));
        } catch (const SocketException& e) {
            spdlog::warn("Binding {} failed twice: {}", local.ToString(), e.what());
            if (e.ErrorCode() == EACCES) BindAccessError().Raise();
            // Left unbound: the first connect picks an ephemeral port.
        }
    }
    return socket;
}

std::shared_ptr<Socket> NetClient::StartNewListener(const IPEndPoint& local, bool keepAlive, bool reuse,
                                                    const NetClientTimings& timings) {
    auto socket = Socket::CreateTcp();
    ApplyCommonOptions(socket, keepAlive, reuse, timings);
    // Errors propagate here, unlike in CreateClient, because a listener on some other port could
    // not be reached by the peer.
    socket->Bind(local);
    socket->Listen();
    return socket;
}

}  // namespace Halyard::Networking
