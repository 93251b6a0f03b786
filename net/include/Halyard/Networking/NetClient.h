#pragma once
// One TCP connection of the streamer on a fixed local endpoint: the rendezvous-server connection,
// hole punching to the headset, the local route, the write lock and the connection status.
#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Event.h>
#include <Halyard/Core/Stream.h>
#include <Halyard/Core/Task.h>
#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Networking/ConnectionStatus.h>
#include <Halyard/Networking/IPEndPoint.h>
#include <Halyard/Networking/Socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Halyard::Networking {

class NetMessage;

// Time constants of a client; the defaults are the protocol's values, tests shorten them.
struct NetClientTimings {
    int ServerConnectTimeoutMs = 20000;  // connecting to the rendezvous server
    int PeerInfoTimeoutMs = 20000;       // waiting for the server's peer message on a channel
    int PeerAttemptTimeoutMs = 20000;    // one whole hole-punching or local attempt
    int LanDialDelayMs = 100;            // from the attempt's start to the LAN dials
    int PublicDialDelayMs = 100;         // from the LAN dial step to the public dial
    int AddressInUseDelayMs = 10000;     // before a server connection that follows an address-in-use failure
    int RebindDelayMs = 50;              // between a failed bind and its retry
    int SendTimeoutMs = 20000;           // bounds a write to a stalled peer
    // The streamer's punch dials the peer again from its port when a dial is refused, reset or
    // not answered soon. A peer that keeps to the transport's first rule dials once and lets the
    // kernel repeat its SYN: false. (Two ends that both move on to new sequence numbers can leave
    // a router with a pair it never lets finish; see StartDial.)
    bool RedialPeer = true;
    // Runs after a peer attempt won and before its stream is installed (tests reach that gap).
    std::function<void()> OnPeerAttemptWon;
    // Runs when a candidate has won, before the attempt looks whether it is still connected.
    std::function<void()> OnPeerCandidateWon;
    // Runs when a public dial's time has run out, before its socket is closed.
    std::function<void()> OnPeerDialTimedOut;
    // Runs before each accept of a peer attempt's listener.
    std::function<void()> OnPeerAccepting;
};

class NetClient : public Core::IDisposable {
public:
    // What the rendezvous server tells a channel about the headset.
    struct PeerInfo {
        IPEndPoint PublicEP;
        // The negation of the flag the server sends; carried, never acted on.
        bool NegatedFlag = false;
    };

    NetClient(IPEndPoint localEndPoint, bool keepAlive, NetClientTimings timings = {});
    ~NetClient() override;
    NetClient(const NetClient&) = delete;
    NetClient& operator=(const NetClient&) = delete;

    ConnectionStatus Status() const { return _status.load(); }
    // Raised on every status change, on the thread that made it.
    Core::Event<NetClient&> StatusChanged;
    // Raised when a socket cannot be bound because access is denied; no client is named.
    static Core::Event<>& BindAccessError();

    // The rendezvous server's host (name or address). Process-wide default, overridable per client.
    static void SetDefaultServerHost(std::string host);
    static std::string DefaultServerHost();
    void SetServerHost(std::string host);
    std::string ServerHost() const;

    const IPEndPoint& ConfiguredLocalEndPoint() const { return _localEndPoint; }
    const NetClientTimings& Timings() const { return _timings; }

    // The stream of the current connection, or none.
    std::shared_ptr<Core::Stream> Stream() const;
    // True when the current socket is connected; a client that believes it is connected but is not
    // disconnects itself.
    bool Connected();
    int DataAvailable();
    std::optional<IPEndPoint> LocalEndPoint() const;
    // The connection test: false when the peer has closed; then disconnects (disconnect) or only
    // marks the client disconnected.
    bool IsConnected(bool disconnect);
    // Background work of this client still running (receive loop, accepts, dials, releases). Zero
    // means none can change its status any more; tests wait for that instead of sleeping.
    int BackgroundWorkCount() const;
    // Waits until no StatusChanged handler of this client runs on another thread (a tear-down that
    // another thread began when it reported the disconnection). False when the time ran out.
    bool WaitForStatusHandlers(std::chrono::milliseconds timeout);

    Core::Task<void> ConnectToServerAsync(std::vector<uint8_t> connectionId,
                                          std::shared_ptr<Interfaces::AesCryptoProvider> aes, int port);

    // Held while one packet is written.
    [[nodiscard]] std::unique_lock<std::mutex> AcquireWriteLock();

    void Disconnect();
    void ForceDisconnect();
    virtual void ReleaseClient();
    void Dispose() override;

    static void MemoryCopy(const void* source, void* destination, int count);
    static std::shared_ptr<Socket> CreateClient(const IPEndPoint& local, const std::optional<IPEndPoint>& fallback,
                                                bool keepAlive, bool reuse, const NetClientTimings& timings = {});
    static std::shared_ptr<Socket> StartNewListener(const IPEndPoint& local, bool keepAlive, bool reuse,
                                                    const NetClientTimings& timings = {});
    static IPEndPoint AnyEndPoint() { return {IPAddress::Any(), 0}; }

    // Peer connection. The messaging channel's form, over its existing server connection.
    Core::Task<void> ConnectToPeerAsServerAsync(IPAddress localAddress, std::optional<IPEndPoint> peer,
                                                std::shared_ptr<Interfaces::AesCryptoProvider> aes, bool encrypt);
    // The other channels' form: own server connection, own peer message, then hole punching.
    Core::Task<void> ConnectToPeerAsServerAsync(std::vector<uint8_t> connectionId,
                                                std::shared_ptr<Interfaces::AesCryptoProvider> aes,
                                                IPAddress localAddress, int port, bool dialPublic, bool encrypt);
    Core::Task<void> ConnectToLocalPeerAsync(std::shared_ptr<Interfaces::AesCryptoProvider> aes, IPAddress localAddress,
                                             std::vector<IPAddress> addresses, int port, bool encrypt);
    // Reads the server's peer message from the current stream, within PeerInfoTimeoutMs.
    Core::Task<PeerInfo> ReceivePeerInfoAsync();
    // The payload of a peer message: the headset's public endpoint, then the flag.
    static PeerInfo ReadPeerInfo(NetMessage& message);
    // The hole-punching core: listens on the channel's port, dials LAN addresses from ephemeral
    // ports and the public endpoint from the channel's port; the first connection wins.
    Core::Task<void> ConnectToPeerAsync(IPAddress localAddress, std::optional<IPEndPoint> peer,
                                        std::vector<IPAddress> addresses = {}, int port = 0);
    void OnPeerConnected(const std::shared_ptr<Socket>& candidate,
                         const std::shared_ptr<Core::TaskCompletionSource<bool>>& attempt);

    // Disconnects only while stream is still the current connection's stream, so that a failure
    // seen on an old connection never tears down a newer one.
    void DisconnectIfCurrent(const std::shared_ptr<Core::Stream>& stream);

protected:
    void SetStatus(ConnectionStatus status);
    virtual void OnStatusChanged();
    // Waits until no background work of this client runs (destructors of derived clients).
    void WaitForBackgroundWork();

    // Counts background work that refers to this client.
    class WorkGuard {
    public:
        explicit WorkGuard(NetClient* client);
        WorkGuard(const WorkGuard& other);
        WorkGuard& operator=(const WorkGuard&) = delete;
        ~WorkGuard();

    private:
        NetClient* _client;
    };

private:
    std::shared_ptr<Socket> CurrentSocket() const;
    // Releases the connection and makes the idle socket for the next one; _lifecycleMutex held.
    // Returns the generation the release began.
    uint64_t ReleaseAndRecreate(bool fallBackToWinner, bool shutDownReceiving);
    // Sets the status unless a newer release or attempt has begun since generation.
    void SetStatusFor(uint64_t generation, ConnectionStatus status);
    // Runs OnStatusChanged, counted as a handler run begun under _mutex with the status change.
    void RaiseStatusChanged();
    void SetStream(std::shared_ptr<Core::Stream> stream);
    // The body of ConnectToPeerAsync; gives the generation the attempt began.
    Core::Task<uint64_t> PeerAttemptAsync(IPAddress localAddress, std::optional<IPEndPoint> peer,
                                          std::vector<IPAddress> addresses, int port);
    // Wraps the won connection in its stream and reports it connected, unless a release or a newer
    // attempt has begun since generation.
    void InstallStream(uint64_t generation, bool encrypt, const std::shared_ptr<Interfaces::AesCryptoProvider>& aes);
    void AddToAttempt(Core::DisposablePtr item);
    // Logs how the channel reached the peer when candidate is the connection that won.
    void LogIfWon(const std::shared_ptr<Socket>& candidate, const char* how);
    void ConnectToServerBlocking(const std::vector<uint8_t>& connectionId,
                                 const std::shared_ptr<Interfaces::AesCryptoProvider>& aes, int port);
    // Dials a LAN address from fresh ephemeral ports until one connects, the attempt ends or the
    // deadline passes: the other side may start listening only after this attempt began.
    void StartLanDial(const IPEndPoint& remote, const std::shared_ptr<Core::TaskCompletionSource<bool>>& attempt,
                      std::chrono::steady_clock::time_point deadline);
    void StartDial(const std::shared_ptr<Socket>& socket, const IPEndPoint& remote,
                   const std::shared_ptr<Core::TaskCompletionSource<bool>>& attempt,
                   std::chrono::steady_clock::time_point deadline);

    const IPEndPoint _localEndPoint;
    const bool _keepAlive;
    const NetClientTimings _timings;

    // Serialises releases with each other and with the start of an attempt: a release that a
    // reader of an old connection began must not land inside a newer attempt (it would cancel it,
    // or leave an idle socket in place that makes the attempt refuse its own connection).
    std::mutex _lifecycleMutex;
    mutable std::mutex _mutex;  // guards the fields below
    uint64_t _generation = 0;   // advanced by every release and every attempt's start
    std::shared_ptr<Socket> _client;
    std::shared_ptr<Core::Stream> _stream;
    std::shared_ptr<Core::TaskCompletionSource<bool>> _pendingConnect;
    std::optional<IPEndPoint> _winnerEndPoint;
    std::vector<Core::DisposablePtr> _attemptBag;
    std::string _serverHost;
    bool _disposed = false;

    std::atomic<ConnectionStatus> _status{ConnectionStatus::Disconnected};
    int _statusHandlersRunning = 0;  // guarded by _mutex
    std::condition_variable _statusHandlersDone;
    std::atomic<bool> _addressInUse{false};
    std::mutex _writeLock;

    mutable std::mutex _workMutex;
    std::condition_variable _workDone;
    int _work = 0;
};

}  // namespace Halyard::Networking
