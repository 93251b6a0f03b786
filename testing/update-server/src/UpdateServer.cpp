#include <Halyard/Testing/UpdateServer/UpdateServer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

namespace Halyard::Testing::UpdateServer {

// Owns the OpenSSL context. As a member it is freed even when the server's constructor throws
// after creating it.
struct UpdateServer::SslContext {
    SSL_CTX* Context = nullptr;
    ~SslContext() {
        if (Context) SSL_CTX_free(Context);
    }
};

UpdateServer::UpdateServer(const TestCertificateAuthority& authority) : _ssl(std::make_unique<SslContext>()) {
    _ssl->Context = SSL_CTX_new(TLS_server_method());
    if (!_ssl->Context ||
        SSL_CTX_use_certificate_chain_file(_ssl->Context, authority.ServerCertificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(_ssl->Context, authority.ServerKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("UpdateServer: cannot load the server certificate");

    _listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (_listenFd < 0 || ::bind(_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(_listenFd, 16) != 0)
        throw std::runtime_error("UpdateServer: cannot listen on loopback");
    socklen_t length = sizeof address;
    ::getsockname(_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
    _acceptThread = std::thread([this] { AcceptLoop(); });
}

UpdateServer::~UpdateServer() { Stop(); }

void UpdateServer::Stop() {
    // Only the first call does the work, so the destructor may follow an explicit Stop without
    // joining or closing twice.
    if (_stopping.exchange(true)) return;
    ::shutdown(_listenFd, SHUT_RDWR);
    // The accept thread is the only one that adds workers. Once it has ended, the list is final
    // and the descriptor is no longer polled.
    if (_acceptThread.joinable()) _acceptThread.join();
    ::close(_listenFd);
    std::vector<std::thread> workers;
    {
        // The list is taken out under the lock but joined outside it: a worker still needs the
        // mutex to look up its route, and would wait forever if it were held here.
        std::lock_guard lock(_mutex);
        workers.swap(_workers);
    }
    for (auto& w : workers) w.join();
}

std::string UpdateServer::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(_port) + path;
}

void UpdateServer::SetRoute(const std::string& path, Route route) {
    std::lock_guard lock(_mutex);
    _routes[path] = std::move(route);
}

std::string UpdateServer::Md5Base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    // An MD5 digest of 16 bytes becomes 24 Base64 characters plus a terminating zero, which fits
    // in 64.
    unsigned char text[64] = {};
    int textLength = EVP_EncodeBlock(text, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(textLength));
}

void UpdateServer::SetInstaller(const std::string& path, const std::string& bytes) {
    Route route;
    route.Body = bytes;
    route.Headers = {{"Content-MD5", Md5Base64(bytes)}};
    SetRoute(path, std::move(route));
}

std::vector<RecordedRequest> UpdateServer::Requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

void UpdateServer::AcceptLoop() {
    while (!_stopping) {
        pollfd p{_listenFd, POLLIN, 0};
        // Waking every 100 ms lets the loop notice _stopping even when nobody connects.
        int ready = ::poll(&p, 1, 100);
        if (ready <= 0) continue;
        int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (_stopping) return;
            continue;
        }
        // A client that connects and then stays silent fails its read after 5 seconds, so it
        // cannot hold up the join in Stop for good.
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::lock_guard lock(_mutex);
        _workers.emplace_back([this, fd] { Serve(fd); });
    }
}

void UpdateServer::Serve(int fd) {
    SSL* ssl = SSL_new(_ssl->Context);
    SSL_set_fd(ssl, fd);
    // Used on each way out. SSL_set_fd leaves ownership of the descriptor here, so it is closed
    // separately after SSL_free.
    auto finish = [&] {
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    };
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        finish();
        return;
    }
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the headers; a request body is not waited for. The size
    // is tested before each read, so the text can pass 16384 by up to 4095 bytes.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    // "GET /latest.json HTTP/1.1" gives the method GET and the path /latest.json. A query string
    // stays part of the path and must match the route's key exactly.
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, path;
    line >> method >> path;

    Route route;
    bool found = false;
    {
        std::lock_guard lock(_mutex);
        _requests.push_back({method, path});
        auto it = _routes.find(path);
        if (it != _routes.end()) {
            // Copied, so that the answer can be written without the lock while a test replaces the
            // route.
            route = it->second;
            found = true;
        }
    }
    if (!found) {
        route.Status = 404;
        route.Body = "not found";
    }
    bool head = method == "HEAD";
    std::ostringstream response;
    // A redirect wins over the route's status, headers and body, none of which are sent.
    if (!route.RedirectTo.empty()) {
        response << "HTTP/1.1 302 Found\r\nLocation: " << route.RedirectTo << "\r\nContent-Length: 0\r\n";
    } else {
        response << "HTTP/1.1 " << route.Status << " Status\r\n";
        bool lengthOverridden = false;
        for (auto& [name, value] : route.Headers) {
            if (strcasecmp(name.c_str(), "Content-Length") == 0) {
                // A false length in a GET answer would leave the client waiting or cut the body
                // short, so it is dropped there and the real size is sent below.
                if (!head) continue;
                lengthOverridden = true;
            }
            response << name << ": " << value << "\r\n";
        }
        if (!lengthOverridden) response << "Content-Length: " << route.Body.size() << "\r\n";
    }
    response << "Connection: close\r\n\r\n";
    if (!head && route.RedirectTo.empty()) response << route.Body;
    auto text = response.str();
    size_t offset = 0;
    while (offset < text.size()) {
        // Sends at most 1 MiB per call, which keeps the length within int; the offset advances by
        // what was really written.
        int n = SSL_write(ssl, text.data() + offset, static_cast<int>(std::min<size_t>(text.size() - offset, 1 << 20)));
        if (n <= 0) break;
        offset += static_cast<size_t>(n);
    }
    finish();
}

}  // namespace Halyard::Testing::UpdateServer
