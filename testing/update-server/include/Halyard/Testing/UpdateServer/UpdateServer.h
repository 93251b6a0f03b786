#pragma once
// A small HTTPS server on loopback that plays the update service: the metadata record, the
// installer with its length and digest headers, error statuses and redirects, as a test sets them.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Halyard/Testing/UpdateServer/TestCertificateAuthority.h>

namespace Halyard::Testing::UpdateServer {

struct Route {
    int Status = 200;
    std::string Body;
    // Extra headers; a "Content-Length" here replaces the real one in HEAD answers only.
    std::vector<std::pair<std::string, std::string>> Headers;
    // Non-empty: answer 302 with this location.
    std::string RedirectTo;
};

struct RecordedRequest {
    std::string Method;
    std::string Path;
};

class UpdateServer {
public:
    explicit UpdateServer(const TestCertificateAuthority& authority);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    uint16_t Port() const { return _port; }
    // https://127.0.0.1:<port><path>
    std::string Url(const std::string& path) const;

    void SetRoute(const std::string& path, Route route);
    // An installer route: the body with its length and Content-MD5 headers.
    void SetInstaller(const std::string& path, const std::string& bytes);
    std::vector<RecordedRequest> Requests() const;
    static std::string Md5Base64(const std::string& bytes);

    void Stop();

private:
    void AcceptLoop();
    void Serve(int fd);

    struct SslContext;
    std::unique_ptr<SslContext> _ssl;
    int _listenFd = -1;
    uint16_t _port = 0;
    std::atomic<bool> _stopping{false};
    std::thread _acceptThread;
    mutable std::mutex _mutex;
    std::map<std::string, Route> _routes;
    std::vector<RecordedRequest> _requests;
    std::vector<std::thread> _workers;
};

}  // namespace Halyard::Testing::UpdateServer
