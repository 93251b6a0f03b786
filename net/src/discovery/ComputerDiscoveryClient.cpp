/*
 * Answers discovery datagrams on a UDP port until it is stopped or a connection request arrives.
 * StartListening binds the socket, stores a Listener and starts a thread in Run, which passes each
 * datagram to the DiscoveryResponder. The outcome is a reply sent back to the sender, a request
 * raised through ConnectionRequest, which also ends the listening, or nothing. Client and thread
 * share the Listener through shared_ptr, and _mutex guards the client's pointer to it.
 */
#include <Halyard/Core/Threading.h>
#include <Halyard/Networking/ComputerDiscoveryClient.h>
#include <Halyard/Networking/DiscoveryResponder.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace Halyard::Networking {

// One listening session: its socket, the eventfd that wakes its poll, and its thread. The thread
// holds a reference of its own, so when StopListening detaches it from inside a ConnectionRequest
// handler, the descriptors stay valid until Run has returned.
struct ComputerDiscoveryClient::Listener {
    std::unique_ptr<DiscoveryResponder> Responder;
    int Socket = -1;
    int Wake = -1;
    int Port = 0;
    std::atomic<bool> Stopped{false};
    std::thread Thread;

    ~Listener() {
        CloseSocket();
        if (Wake >= 0) ::close(Wake);
    }
    // Only the listener's thread uses the socket once it runs, so it alone may close it early.
    void CloseSocket() {
        if (Socket >= 0) ::close(Socket);
        // The -1 makes further calls harmless: Run closes the socket on its way out, for a
        // connection request even before that, and the destructor calls this again. A second close
        // of the same number could hit a descriptor opened elsewhere since.
        Socket = -1;
    }
    // Stopped is set before the write, so the thread finds it true when it wakes. Nothing reads
    // the eventfd, so it stays readable, and a signal sent before the thread reaches poll is not
    // lost.
    void Signal() {
        Stopped = true;
        uint64_t one = 1;
        (void)!::write(Wake, &one, sizeof one);
    }
};

const std::vector<uint8_t>& ComputerDiscoveryClient::BuiltInDiscoveryKey() {
    static const std::vector<uint8_t> key = {0xad, 0xd3, 0x90, 0x5f, 0x50, 0xb4, 0xad, 0xdb, 0xe6, 0x6c, 0xa3,
                                             0xda, 0x44, 0x7e, 0x43, 0xf7, 0xfc, 0x79, 0xcf, 0x50, 0xba, 0xc6,
                                             0x47, 0x7d, 0xa7, 0xee, 0xa2, 0x9d, 0x65, 0x31, 0x07, 0xcc};
    return key;
}

const std::vector<uint8_t>& ComputerDiscoveryClient::BuiltInDiscoveryIV() {
    static const std::vector<uint8_t> iv = {0x99, 0x38, 0x92, 0xe6, 0xa4, 0x3d, 0x68, 0xef,
                                            0x29, 0x6d, 0x3c, 0x73, 0x75, 0x2a, 0x0b, 0x13};
    return iv;
}

ComputerDiscoveryClient::ComputerDiscoveryClient(int port)
    : ComputerDiscoveryClient(port, BuiltInDiscoveryKey(), BuiltInDiscoveryIV()) {}

ComputerDiscoveryClient::ComputerDiscoveryClient(int port, std::vector<uint8_t> discoveryKey,
                                                 std::vector<uint8_t> discoveryIV)
    : _port(port),
      _discoveryCipher(
          std::make_shared<Interfaces::AesCryptoProvider>(std::move(discoveryKey), std::move(discoveryIV))) {}

// The thread holds a plain pointer to this object, so it has to be stopped before the members go.
ComputerDiscoveryClient::~ComputerDiscoveryClient() { Dispose(); }

void ComputerDiscoveryClient::Dispose() {
    StopSearch();
    StopListening();
}

// The pointer alone is not enough: after a connection request the thread has stopped listening,
// but _listener stays set until StopListening.
bool ComputerDiscoveryClient::IsListening() const {
    std::lock_guard lock(_mutex);
    return _listener && !_listener->Stopped;
}

int ComputerDiscoveryClient::LocalPort() const {
    std::lock_guard lock(_mutex);
    return _listener && !_listener->Stopped ? _listener->Port : 0;
}

bool ComputerDiscoveryClient::StartListening(std::set<std::string> linkedAccounts,
                                             const Interfaces::Computer& computer) {
    // The previous listener may hold the same port, so it has to go before the bind below.
    StopListening();
    auto listener = std::make_shared<Listener>();
    // The responder encrypts its description of computer while it is being built, so later changes
    // to computer show only after another StartListening.
    listener->Responder = std::make_unique<DiscoveryResponder>(std::move(linkedAccounts), computer, _discoveryCipher);

    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(_port));
    socklen_t length = sizeof local;
    // getsockname overwrites local with the address really bound. With _port 0 the system picks a
    // port, and Port then holds that one rather than 0.
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        spdlog::warn("discovery listener cannot bind UDP port {}: {}", _port, std::strerror(errno));
        if (s >= 0) ::close(s);
        return false;
    }
    listener->Socket = s;
    listener->Port = ntohs(local.sin_port);
    listener->Wake = ::eventfd(0, EFD_CLOEXEC);
    // The socket already belongs to the Listener, whose destructor closes it on this return.
    if (listener->Wake < 0) return false;
    {
        std::lock_guard lock(_mutex);
        _listener = listener;
    }
    listener->Thread = std::thread([listener, this] { Run(listener, this); });
    return true;
}

// The pointer is taken out under the lock, but the join runs outside it. A ConnectionRequest
// handler may call IsListening or LocalPort, which need the same mutex, while this call waits for
// that handler to finish; joining under the lock would leave both stuck.
void ComputerDiscoveryClient::StopListening() {
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard lock(_mutex);
        listener = std::exchange(_listener, nullptr);
    }
    if (!listener) return;
    listener->Signal();
    if (!listener->Thread.joinable()) return;
    if (listener->Thread.get_id() == std::this_thread::get_id()) listener->Thread.detach();  // never join oneself
    else listener->Thread.join();
}

void ComputerDiscoveryClient::Run(const std::shared_ptr<Listener>& listener, ComputerDiscoveryClient* owner) {
    Core::SetCurrentThreadName("Discovery");
    // A UDP datagram is at most 65507 bytes; anything longer is cut and then fails to parse.
    std::vector<uint8_t> buffer(65536);
    while (!listener->Stopped) {
        pollfd fds[2] = {{listener->Socket, POLLIN, 0}, {listener->Wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents || listener->Stopped) break;
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = ::recvfrom(listener->Socket, buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            // These errors leave the socket usable, so the loop goes back to poll; any other ends
            // the listening.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED) continue;
            break;
        }
        // Catches what the responder and the ConnectionRequest handlers throw, since an exception
        // leaving the thread would end the process. A handler that throws skips the break below,
        // but Stopped is true by then, so the loop ends all the same.
        try {
            auto outcome = listener->Responder->Handle(std::span<const uint8_t>(buffer.data(), size_t(n)));
            if (outcome.Result == DiscoveryResponder::Outcome::Kind::ConnectionRequest) {
                // Stop answering before anyone hears of the request, and give the port back: the
                // next registration's listener may bind it before this one is disposed. The owner
                // stays untouched after the event.
                listener->Stopped = true;
                listener->CloseSocket();
                owner->ConnectionRequest.Raise(outcome.Request);
                break;
            }
            // Stopped is looked at again because Signal may have come while the datagram was being
            // handled; no reply is then sent.
            if (outcome.Result == DiscoveryResponder::Outcome::Kind::DiscoveryReply && !listener->Stopped)
                ::sendto(listener->Socket, outcome.Reply.data(), outcome.Reply.size(), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&from), fromLength);
        } catch (const std::exception& e) {
            spdlog::warn("discovery datagram handling failed: {}", e.what());
        }
    }
    // Failures of poll and recvfrom end here too, and IsListening and LocalPort must then report
    // that nobody listens.
    listener->Stopped = true;
    listener->CloseSocket();
}

}  // namespace Halyard::Networking
