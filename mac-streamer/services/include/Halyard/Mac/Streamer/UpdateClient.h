#pragma once
// The one HTTP client of the software update: HTTPS only (redirects too), certificates checked
// against the system store or a given CA file, one time limit per request.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <Halyard/Core/CancellationToken.h>

namespace Halyard::Mac::Streamer {

struct UpdateClientOptions {
    // Empty: the system's certificate store.
    std::string CaFile;
    std::chrono::milliseconds Timeout = std::chrono::minutes(60);
    long MaxRedirects = 5;
};

struct HttpResponse {
    long StatusCode = 0;
    // Headers of the final response, names in lower case; the first value of each name.
    std::map<std::string, std::string> Headers;
    std::string Body;
    bool IsSuccessStatusCode() const { return StatusCode >= 200 && StatusCode < 300; }
    std::optional<std::string> Header(const std::string& lowerCaseName) const;
};

class UpdateClient {
public:
    explicit UpdateClient(UpdateClientOptions options = {});

    // Throws IOException on network or certificate failures, OperationCanceledException on
    // cancellation, InvalidDataException when the body exceeds maxBodyBytes.
    HttpResponse Get(const std::string& url, uint64_t maxBodyBytes, Core::CancellationToken token = {}) const;
    HttpResponse Head(const std::string& url, Core::CancellationToken token = {}) const;
    // Streams the body to a sink instead of memory; the sink returns false to stop.
    HttpResponse GetTo(const std::string& url, uint64_t maxBodyBytes,
                       const std::function<bool(const char*, size_t)>& sink, Core::CancellationToken token = {}) const;

    const UpdateClientOptions& Options() const { return _options; }

private:
    HttpResponse Perform(const std::string& url, bool head, uint64_t maxBodyBytes,
                         const std::function<bool(const char*, size_t)>* sink, Core::CancellationToken token) const;
    UpdateClientOptions _options;
};

}  // namespace Halyard::Mac::Streamer
