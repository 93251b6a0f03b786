/*
 * Performs blocking HTTPS requests through libcurl, with a limit on the body size and support for
 * cancellation. Get, Head and GetTo all end in Perform, which puts a Transfer on its stack and
 * hands it to the curl callbacks as their user pointer. The callbacks fill the response or feed
 * the sink, and record in the Transfer why they stopped. Perform turns those flags into exceptions
 * after curl returns.
 */
#include <Halyard/Mac/Streamer/UpdateClient.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include <curl/curl.h>

#include <Halyard/Core/Exceptions.h>

namespace Halyard::Mac::Streamer {
namespace {

// Global setup has to come before the first handle; call_once keeps clients built on several
// threads from running it twice.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Perform fills this by position, so the order of the fields matters there.
struct Transfer {
    HttpResponse* Response;
    uint64_t MaxBodyBytes;
    uint64_t Received = 0;
    bool TooLong = false;
    bool SinkStopped = false;
    // Null means that the body is collected in Response->Body.
    const std::function<bool(const char*, size_t)>* Sink;
    Core::CancellationToken Token;
};

// Any return value other than the number of bytes offered makes curl abort the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    // The limit is inclusive: with a limit of 100 and 90 received, a chunk of 10 passes and one of
    // 11 stops the transfer. The chunk that goes over is dropped, but a sink has already been
    // given the earlier ones.
    if (transfer->Received + bytes > transfer->MaxBodyBytes) {
        transfer->TooLong = true;
        return 0;
    }
    transfer->Received += bytes;
    if (transfer->Sink) {
        if (!(*transfer->Sink)(data, bytes)) {
            transfer->SinkStopped = true;
            return 0;
        }
    } else {
        transfer->Response->Body.append(data, bytes);
    }
    return bytes;
}

std::string Trim(std::string s) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    std::string line(data, bytes);
    // A new status line starts the headers of the next response of a redirect chain.
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->Response->Headers.clear();
        return bytes;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return bytes;
    // "Content-Length: 42\r\n" is stored as "content-length" with the value "42". Only the first
    // colon splits, so a value may contain more of them.
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    transfer->Response->Headers.emplace(Trim(name), Trim(line.substr(colon + 1)));
    return bytes;
}

// A nonzero return aborts the transfer, so a cancellation takes effect while curl is still waiting
// for data.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->Token.IsCancellationRequested() ? 1 : 0;
}

}  // namespace

// Names are stored in lower case, so a name with capitals is not found.
std::optional<std::string> HttpResponse::Header(const std::string& lowerCaseName) const {
    auto it = Headers.find(lowerCaseName);
    if (it == Headers.end()) return std::nullopt;
    return it->second;
}

UpdateClient::UpdateClient(UpdateClientOptions options) : _options(std::move(options)) { GlobalInit(); }

HttpResponse UpdateClient::Get(const std::string& url, uint64_t maxBodyBytes, Core::CancellationToken token) const {
    return Perform(url, false, maxBodyBytes, nullptr, token);
}

HttpResponse UpdateClient::Head(const std::string& url, Core::CancellationToken token) const {
    return Perform(url, true, 0, nullptr, token);
}

HttpResponse UpdateClient::GetTo(const std::string& url, uint64_t maxBodyBytes,
                                 const std::function<bool(const char*, size_t)>& sink,
                                 Core::CancellationToken token) const {
    return Perform(url, false, maxBodyBytes, &sink, token);
}

HttpResponse UpdateClient::Perform(const std::string& url, bool head, uint64_t maxBodyBytes,
                                   const std::function<bool(const char*, size_t)>* sink,
                                   Core::CancellationToken token) const {
    token.ThrowIfCancellationRequested();
    HttpResponse response;
    Transfer transfer{&response, maxBodyBytes, 0, false, false, sink, token};
    CURL* curl = curl_easy_init();
    if (!curl) throw Core::IOException("Cannot create an HTTP request");
    std::unique_ptr<CURL, void (*)(CURL*)> guard(curl, curl_easy_cleanup);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // HTTPS only, also after a redirect: the installer must come from a checked server.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, _options.MaxRedirects);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!_options.CaFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, _options.CaFile.c_str());
    // Limits the whole request, redirects and body included.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(_options.Timeout.count()));
    // Keeps curl from using signals for timeouts, which would not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, head ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Progress callbacks are off by default; without this OnProgress would not run and a
    // cancellation would be noticed only after the transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    CURLcode code = curl_easy_perform(curl);
    // The specific causes come before the curl code, because an abort from a callback also makes
    // curl return an error and would otherwise be reported as a plain HTTP failure.
    if (transfer.TooLong) throw Core::InvalidDataException("The response body is longer than expected");
    if (token.IsCancellationRequested()) throw Core::OperationCanceledException();
    if (transfer.SinkStopped) throw Core::IOException("The response body could not be stored");
    if (code != CURLE_OK) throw Core::IOException(std::string("HTTP request failed: ") + curl_easy_strerror(code));
    // An error status such as 404 does not throw; the caller has to look at StatusCode.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.StatusCode);
    return response;
}

}  // namespace Halyard::Mac::Streamer
