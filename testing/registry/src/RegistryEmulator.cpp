/*
 * Answers one SOAP request per TLS connection and remembers what was asked. Start opens the
 * listening socket and a thread running AcceptLoop, which gives each accepted client its own
 * thread running Serve. Serve reads and parses the request, takes a reply from NextReply, records
 * the call, then answers, stalls or drops. Two locks split the shared state: _mutex guards the
 * script, the default reply, the calls and the tokens, while connectionsMutex guards the list of
 * open connections. Stop has to end the accept thread first, so that the list can no longer grow
 * while the connections are shut down and joined.
 */
#include <Halyard/Interfaces/Base64.h>
#include <Halyard/Testing/Registry/RegistryEmulator.h>
#include <Halyard/Testing/Registry/TestCertificates.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <stdexcept>

namespace Halyard::Testing::Registry {

namespace {

constexpr const char* EnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* ContractNs = "http://services.halyard.app/registry/2024/06";
constexpr const char* RecordsNs = "http://schemas.datacontract.org/2004/07/Halyard.Interfaces";
constexpr std::size_t MaxHeaderBytes = 64 * 1024;
// 1 MiB. The length test is a strict greater-than, so a body of exactly 1,048,576 bytes is still
// read.
constexpr std::size_t MaxBodyBytes = 1 << 20;

std::vector<std::uint8_t> RandomBytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    RAND_bytes(v.data(), static_cast<int>(n));
    return v;
}

// The body is inserted as it stands, so free text has to pass through Escape first or it could
// break the XML.
std::string Envelope(const std::string& body) {
    return std::string("<s:Envelope xmlns:s=\"") + EnvelopeNs + "\"><s:Body>" + body + "</s:Body></s:Envelope>";
}

// Goes character by character, so the ampersands it adds are not escaped again: a<b&c becomes
// a&lt;b&amp;c. Quotes stay as they are, which is enough for element text but not for an attribute
// value.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// Clients choose their own namespace prefixes, so names are compared without them: s:Body gives
// Body, and a name with no colon comes back whole.
std::string LocalName(const char* name) {
    std::string n(name);
    auto colon = n.find(':');
    return colon == std::string::npos ? n : n.substr(colon + 1);
}

// Steps over whitespace text and comments between elements. With no element child, or when given a
// null node, it returns a null node, so calls can be nested without checks between them.
pugi::xml_node FirstElement(pugi::xml_node node) {
    for (auto c : node.children())
        if (c.type() == pugi::node_element) return c;
    return {};
}

std::string Lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

// The server's socket threads never take SIGPIPE for a peer that went away.
void BlockSigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // The mask belongs to the calling thread only, so the rest of the program keeps its own
    // SIGPIPE handling. A write to a closed socket then fails with an error instead of ending the
    // process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

// Keeps the OpenSSL and socket state out of the public header. A listenFd of -1 means not running,
// and both Start and Stop test it to make a repeated call harmless.
struct RegistryEmulator::Impl {
    explicit Impl(const std::string& address) : certificates("Halyard Test CA", address) {}
    TestCertificates certificates;
    SSL_CTX* ctx = nullptr;
    int listenFd = -1;
    // Stop writes one byte to end 1 to wake AcceptLoop, whose poll on end 0 has no time-out and
    // would otherwise not notice the stopping flag.
    int wakePipe[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::thread acceptThread;
    std::mutex connectionsMutex;
    struct Connection {
        int fd;
        std::thread thread;
    };
    // A list, because entries are erased one at a time by their own threads and moved out as a
    // whole by Stop, and neither may disturb the other entries.
    std::list<Connection> connections;

    ~Impl() {
        // Freed here and not in Stop, so the emulator can be started again with the same
        // certificate.
        if (ctx) SSL_CTX_free(ctx);
    }
};

RegistryEmulator::RegistryEmulator() : RegistryEmulator("127.0.0.1") {}

namespace {
// Runs before the Impl is built, so no certificate is made for an address that does not parse. A
// host name such as localhost is refused too. The result refers to the argument and lives no
// longer than it does.
const std::string& CheckedAddress(const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        throw std::invalid_argument("not an IPv4 address: " + address);
    return address;
}
}  // namespace

// _impl is declared before _bindAddress and so is initialised first; it reads bindAddress before
// the move empties it. Swapping the two member declarations would break this.
RegistryEmulator::RegistryEmulator(std::string bindAddress)
    : _impl(std::make_unique<Impl>(CheckedAddress(bindAddress))), _bindAddress(std::move(bindAddress)) {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/halyard-registry.XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot create the emulator's folder");
    _folder = pattern;
    _caFile = _folder + "/ca.pem";
    _impl->certificates.WriteCaFile(_caFile);

    _impl->ctx = SSL_CTX_new(TLS_server_method());
    if (!_impl->ctx) throw std::runtime_error("cannot create TLS context");
    SSL_CTX_set_min_proto_version(_impl->ctx, TLS1_2_VERSION);
    BIO* certBio = BIO_new_mem_buf(_impl->certificates.ServerCertificatePem().data(),
                                   static_cast<int>(_impl->certificates.ServerCertificatePem().size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(_impl->certificates.ServerKeyPem().data(),
                                  static_cast<int>(_impl->certificates.ServerKeyPem().size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    // Either pointer is null when its PEM text could not be read, and the chain stops there. The
    // context takes its own references to the certificate and key, so both are released below
    // whatever the outcome.
    bool ok = cert && key && SSL_CTX_use_certificate(_impl->ctx, cert) == 1 &&
              SSL_CTX_use_PrivateKey(_impl->ctx, key) == 1 && SSL_CTX_check_private_key(_impl->ctx) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("cannot load the emulator's certificate");
}

RegistryEmulator::~RegistryEmulator() {
    Stop();
    std::error_code ec;
    // The overload with an error code does not throw on a file system failure, which would end the
    // program inside a destructor.
    std::filesystem::remove_all(_folder, ec);
}

std::string RegistryEmulator::Address() const {
    // Useful only after Start: until then the port is 0. Each Start after a Stop binds afresh, so
    // the address should be read again.
    return "https://" + _bindAddress + ":" + std::to_string(_port) + "/ComputerRegistry.svc";
}

void RegistryEmulator::Start() {
    if (_impl->listenFd >= 0) return;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, _bindAddress.c_str(), &addr.sin_addr);
    addr.sin_port = 0;  // ephemeral: never one of the streamer's fixed ports
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
        close(fd);
        throw std::runtime_error("cannot listen on " + _bindAddress);
    }
    socklen_t len = sizeof addr;
    // Asks the kernel which port it chose. The answer is in network byte order, so the bytes 9C 40
    // become 40000 through ntohs.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    _port = ntohs(addr.sin_port);
    if (pipe2(_impl->wakePipe, O_CLOEXEC) != 0) {
        close(fd);
        throw std::runtime_error("pipe failed");
    }
    _impl->listenFd = fd;
    _impl->stopping = false;
    // Started last, because AcceptLoop copies the listening descriptor and the pipe's read end
    // into its poll set as soon as it runs.
    _impl->acceptThread = std::thread([this] { AcceptLoop(); });
}

void RegistryEmulator::Stop() {
    if (_impl->listenFd < 0) return;
    // Set before the byte is written, so that the woken thread, and any reply that is stalling,
    // finds the flag already true.
    _impl->stopping = true;
    char c = 1;
    (void)!write(_impl->wakePipe[1], &c, 1);
    if (_impl->acceptThread.joinable()) _impl->acceptThread.join();
    std::list<Impl::Connection> connections;
    {
        std::lock_guard lock(_impl->connectionsMutex);
        for (auto& conn : _impl->connections) shutdown(conn.fd, SHUT_RDWR);  // wakes blocked reads
        // Once the entries are taken, a connection that finishes no longer finds itself in the
        // list and does not detach, which keeps its thread joinable. The joins come after the lock
        // is released, because finish needs the same lock and would otherwise deadlock.
        connections.splice(connections.end(), _impl->connections);
    }
    for (auto& conn : connections)
        if (conn.thread.joinable()) conn.thread.join();
    close(_impl->listenFd);
    close(_impl->wakePipe[0]);
    close(_impl->wakePipe[1]);
    _impl->listenFd = -1;
    _callArrived.notify_all();
}

void RegistryEmulator::AcceptLoop() {
    BlockSigpipe();
    pollfd fds[2] = {{_impl->listenFd, POLLIN, 0}, {_impl->wakePipe[0], POLLIN, 0}};
    while (!_impl->stopping) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (_impl->stopping || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = accept4(_impl->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Held until the thread object is stored. A connection that ends at once waits for this
        // lock in finish, so it cannot detach or erase an entry that is still being filled.
        std::lock_guard lock(_impl->connectionsMutex);
        // A finished connection removes and detaches itself; Stop joins the rest.
        auto& conn = _impl->connections.emplace_back(Impl::Connection{client, {}});
        conn.thread = std::thread([this, client] { Serve(client); });
    }
}

void RegistryEmulator::ScriptNextReplies(std::vector<ScriptedReply> replies) {
    std::lock_guard lock(_mutex);
    for (auto& r : replies) _script.push_back(std::move(r));
}

void RegistryEmulator::SetDefaultReply(ScriptedReply reply) {
    std::lock_guard lock(_mutex);
    _defaultReply = std::move(reply);
}

// With a script of Fault and Drop and the default Succeed, the first request gets a fault, the
// second is dropped and the third onwards succeed. Entries go to requests in the order they are
// fully read; a connection that fails earlier uses none.
ScriptedReply RegistryEmulator::NextReply() {
    std::lock_guard lock(_mutex);
    if (_script.empty()) return _defaultReply;
    auto r = std::move(_script.front());
    _script.pop_front();
    return r;
}

std::vector<RecordedCall> RegistryEmulator::Calls() const {
    std::lock_guard lock(_mutex);
    return _calls;
}

std::vector<IssuedToken> RegistryEmulator::IssuedTokens() const {
    std::lock_guard lock(_mutex);
    return _issued;
}

// Includes requests that were answered with a fault or dropped, since calls are recorded whatever
// the reply. An identifier that was absent or did not decode appears as an empty one.
std::vector<std::vector<std::uint8_t>> RegistryEmulator::UnregisteredIds() const {
    std::lock_guard lock(_mutex);
    std::vector<std::vector<std::uint8_t>> ids;
    for (const auto& c : _calls)
        if (c.Operation == "Unregister") ids.push_back(c.ConnectionId);
    return ids;
}

// The count is a running total since construction, not the number of new calls, so a caller
// waiting for the next one passes the number it has seen plus one. Returns at once if the total is
// already reached.
bool RegistryEmulator::WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    return _callArrived.wait_for(lock, timeout, [&] { return _calls.size() >= count; });
}

void RegistryEmulator::Serve(int fd) {
    BlockSigpipe();
    SSL* ssl = SSL_new(_impl->ctx);
    // Each way out of Serve has to call this once, or the descriptor and the list entry would
    // remain.
    auto finish = [&] {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        shutdown(fd, SHUT_RDWR);
        std::lock_guard lock(_impl->connectionsMutex);
        // The fd is closed by whoever removes the entry; Stop has taken them all when stopping.
        for (auto it = _impl->connections.begin(); it != _impl->connections.end(); ++it) {
            if (it->fd == fd) {
                it->thread.detach();
                _impl->connections.erase(it);
                break;
            }
        }
        close(fd);
    };
    if (!ssl) {
        finish();
        return;
    }
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        // A failed handshake, such as one from a client that does not accept the certificate,
        // leaves entries in this thread's OpenSSL error queue.
        ERR_clear_error();
        finish();
        return;
    }

    // One request per connection: read the head, then Content-Length bytes.
    std::string data;
    char buffer[16384];
    std::size_t headerEnd = std::string::npos;
    while (headerEnd == std::string::npos) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) {
            finish();
            return;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        // Searches all data so far, so an end marker split between two reads is still found. Bytes
        // after it already belong to the body.
        headerEnd = data.find("\r\n\r\n");
        if (headerEnd == std::string::npos && data.size() > MaxHeaderBytes) {
            finish();
            return;
        }
    }
    RecordedCall call;
    call.ReceivedAt = std::chrono::steady_clock::now();
    std::size_t contentLength = 0;
    {
        std::string head = data.substr(0, headerEnd);
        std::size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        auto sp1 = requestLine.find(' ');
        auto sp2 = requestLine.find(' ', sp1 + 1);
        if (sp1 != std::string::npos && sp2 != std::string::npos)
            call.Path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            std::size_t end = head.find("\r\n", pos);
            // The head was cut before its blank line, so the last header has no line break; pos
            // then passes the end and the loop stops.
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            pos = end + 2;
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = Lower(Trim(line.substr(0, colon)));
            std::string value = Trim(line.substr(colon + 1));
            if (name == "content-length") {
                contentLength = std::strtoull(value.c_str(), nullptr, 10);
            } else if (name == "soapaction") {
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                call.SoapAction = value;
            } else if (name == "content-type") {
                call.ContentType = value;
            }
        }
    }
    // Also catches a number too large to convert, because strtoull then returns its maximum value.
    // A missing or non-numeric length counts as 0 and gives an empty body.
    if (contentLength > MaxBodyBytes) {
        finish();
        return;
    }
    std::string body = data.substr(headerEnd + 4);
    while (body.size() < contentLength) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) {
            finish();
            return;
        }
        body.append(buffer, static_cast<std::size_t>(n));
    }
    // Cuts bytes that arrived beyond the declared length: with a length of 10 and 12 bytes
    // received, 10 are kept.
    body.resize(contentLength);
    call.Body = body;

    pugi::xml_document doc;
    if (doc.load_buffer(body.data(), body.size())) {
        // The inner call takes the first element under the root as the SOAP body, whatever its
        // name, and the outer call takes the operation inside it. If parsing fails, Operation
        // stays empty and a Succeed reply turns into the unknown operation fault.
        auto op = FirstElement(FirstElement(doc.document_element()));
        if (op) {
            call.Operation = LocalName(op.name());
            if (call.Operation == "Unregister") {
                for (auto c : op.children())
                    if (LocalName(c.name()) == "connectionId")
                        call.ConnectionId =
                            Interfaces::Base64::Decode(c.text().get()).value_or(std::vector<std::uint8_t>{});
            }
        }
    }

    ScriptedReply reply = NextReply();
    int status = 200;
    std::string replyBody;
    switch (reply.What) {
        case ScriptedReply::Kind::Succeed:
            if (call.Operation == "Register") {
                // The values follow the member order of IssuedToken: connection id, IV, then the
                // 32-byte key.
                IssuedToken token{RandomBytes(16), RandomBytes(16), RandomBytes(32)};
                replyBody = Envelope(
                    std::string("<RegisterResponse xmlns=\"") + ContractNs + "\"><RegisterResult xmlns:a=\"" +
                    RecordsNs + "\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><a:ConnectionID>" +
                    Interfaces::Base64::Encode(token.ConnectionID) + "</a:ConnectionID><a:IV>" +
                    Interfaces::Base64::Encode(token.IV) + "</a:IV><a:Key>" + Interfaces::Base64::Encode(token.Key) +
                    "</a:Key></RegisterResult>"
                    "</RegisterResponse>");
                // Called without _mutex held, so the handler may query the emulator. It runs on
                // the connection's thread, so two registrations can call it at the same time and
                // it must guard its own data.
                if (_tokenIssued) _tokenIssued(token);
                std::lock_guard lock(_mutex);
                _issued.push_back(std::move(token));
            } else if (call.Operation == "Unregister") {
                replyBody = Envelope(std::string("<UnregisterResponse xmlns=\"") + ContractNs + "\"/>");
            } else {
                status = 500;
                replyBody = Envelope(
                    "<s:Fault><faultcode>s:Client</faultcode><faultstring>unknown operation"
                    "</faultstring></s:Fault>");
            }
            break;
        case ScriptedReply::Kind::Fault:
            status = 500;
            replyBody = Envelope("<s:Fault><faultcode>s:Server</faultcode><faultstring>" + Escape(reply.Text) +
                                 "</faultstring></s:Fault>");
            break;
        case ScriptedReply::Kind::HttpError:
            status = reply.Status;
            replyBody = "<html><body>error</body></html>";
            break;
        case ScriptedReply::Kind::Body:
            status = reply.Status;
            replyBody = reply.Text;
            break;
        case ScriptedReply::Kind::Stall:
        case ScriptedReply::Kind::Drop: break;
    }
    {
        std::lock_guard lock(_mutex);
        // Recorded before anything is sent, so a client that has its answer can count on its call
        // being in Calls. Stalled and dropped requests are recorded as well.
        _calls.push_back(call);
    }
    _callArrived.notify_all();

    if (reply.What == ScriptedReply::Kind::Stall) {
        auto until = std::chrono::steady_clock::now() + reply.StallFor;
        while (!_impl->stopping && std::chrono::steady_clock::now() < until) {
            // Only the peer's hang-up is asked for, not readable data, so unread bytes cannot turn
            // the wait into a busy loop. The 20 ms limit is also how soon a stop or the end of
            // StallFor is noticed.
            pollfd p{fd, POLLRDHUP, 0};
            poll(&p, 1, 20);  // returns early when the client gives up
            if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) break;
        }
        finish();
        return;
    }
    if (reply.What == ScriptedReply::Kind::Drop) {
        finish();
        return;
    }
    // The length is counted from the finished body, and the close header tells the client not to
    // send a second request on this connection.
    std::string response =
        "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
        "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(replyBody.size()) +
        "\r\nConnection: close\r\n\r\n" + replyBody;
    SSL_write(ssl, response.data(), static_cast<int>(response.size()));
    finish();
}

}  // namespace Halyard::Testing::Registry
