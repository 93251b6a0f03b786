#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Halyard::Testing::Registry {

// What the emulator does with one request.
struct ScriptedReply {
    enum class Kind {
        Succeed,    // Register: a fresh connection id, 32-byte key, 16-byte IV; Unregister: empty reply
        Fault,      // SOAP fault, HTTP 500
        HttpError,  // the given status with a short non-SOAP body
        Stall,      // read the request, answer nothing for StallFor, then drop the connection
        Body,       // the given body with the given status, as is (garbage, nil results, ...)
        Drop,       // close the connection without answering
    };
    Kind What = Kind::Succeed;
    int Status = 200;
    std::string Text;  // fault reason or body
    std::chrono::milliseconds StallFor{0};

    static ScriptedReply Succeed() { return {}; }
    static ScriptedReply Fault(std::string reason) { return {Kind::Fault, 500, std::move(reason), {}}; }
    static ScriptedReply HttpError(int status) { return {Kind::HttpError, status, {}, {}}; }
    static ScriptedReply Stall(std::chrono::milliseconds duration) { return {Kind::Stall, 0, {}, duration}; }
    static ScriptedReply Body(std::string body, int status = 200) { return {Kind::Body, status, std::move(body), {}}; }
    static ScriptedReply Garbage() { return Body("this is not a SOAP envelope <<"); }
    static ScriptedReply Drop() { return {Kind::Drop, 0, {}, {}}; }
};

struct RecordedCall {
    std::string Operation;   // local name of the body's first element ("Register", "Unregister", ...)
    std::string SoapAction;  // the SOAPAction header without quotes
    std::string ContentType;
    std::string Path;
    std::string Body;
    std::vector<std::uint8_t> ConnectionId;  // Unregister's argument, decoded
    std::chrono::steady_clock::time_point ReceivedAt;
};

struct IssuedToken {
    std::vector<std::uint8_t> ConnectionID;
    std::vector<std::uint8_t> IV;
    std::vector<std::uint8_t> Key;
};

// The registry web service, emulated: HTTPS SOAP 1.1 on an ephemeral loopback port with its own
// test certificate authority. Requests are recorded; replies follow the script, then succeed.
class RegistryEmulator {
public:
    // Makes the certificates and writes the CA file into a private temporary folder.
    RegistryEmulator();
    // Listens on bindAddress (an IPv4 address of this host) instead of loopback; the server
    // certificate names it.
    explicit RegistryEmulator(std::string bindAddress);
    ~RegistryEmulator();
    RegistryEmulator(const RegistryEmulator&) = delete;
    RegistryEmulator& operator=(const RegistryEmulator&) = delete;

    void Start();  // binds 127.0.0.1 on a free port
    void Stop();   // idempotent; wakes and joins every connection

    std::uint16_t Port() const { return _port; }
    std::string Address() const;  // https://<bind address>:<port>/ComputerRegistry.svc
    const std::string& CaFilePath() const { return _caFile; }

    // Replies for the next requests, in order; afterwards the default reply applies.
    void ScriptNextReplies(std::vector<ScriptedReply> replies);
    void SetDefaultReply(ScriptedReply reply);

    // Called with every issued token before its reply leaves (as the real service tells its
    // rendezvous server); set before Start.
    void OnTokenIssued(std::function<void(const IssuedToken&)> handler) { _tokenIssued = std::move(handler); }

    std::vector<RecordedCall> Calls() const;
    std::vector<IssuedToken> IssuedTokens() const;
    std::vector<std::vector<std::uint8_t>> UnregisteredIds() const;
    // True when at least count requests arrived within the time-out.
    bool WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    void AcceptLoop();
    void Serve(int fd);
    ScriptedReply NextReply();

    std::unique_ptr<Impl> _impl;
    std::string _folder;
    std::string _caFile;
    std::string _bindAddress;
    std::function<void(const IssuedToken&)> _tokenIssued;
    std::uint16_t _port = 0;

    mutable std::mutex _mutex;
    mutable std::condition_variable _callArrived;
    std::deque<ScriptedReply> _script;
    ScriptedReply _defaultReply;
    std::vector<RecordedCall> _calls;
    std::vector<IssuedToken> _issued;
};

}  // namespace Halyard::Testing::Registry
