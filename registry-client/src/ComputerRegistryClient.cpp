#include <Halyard/Core/Exceptions.h>
#include <Halyard/Services/CommunicationException.h>
#include <Halyard/Services/ComputerRegistryClient.h>

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <type_traits>

namespace Halyard::Services {

using namespace Halyard::Interfaces;

namespace {

// The library must be set up before the first handle is made; the once flag lets factories be
// created from several threads without repeating it.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Reply {
    long Status = 0;
    std::string Body;
};

class ComputerRegistryChannel final : public IClientChannel<IComputerRegistry> {
public:
    ComputerRegistryChannel(const HttpBinding& binding, const std::string& address)
        : _binding(binding), _address(address), _curl(curl_easy_init()) {
        if (!_curl) throw CommunicationException("cannot create an HTTP handle");
    }
    // Frees the handle of a channel nobody closed; after an earlier Close or Abort it finds
    // nothing left to free.
    ~ComputerRegistryChannel() override { Abort(); }

    CommunicationState State() const override { return _state.load(); }

    void Close() override {
        auto state = _state.load();
        // Throws before releasing, so a faulted channel keeps its handle until Abort or the
        // destructor runs.
        if (state == CommunicationState::Faulted) throw CommunicationObjectFaultedException();
        Release();
    }

    void Abort() noexcept override { Release(); }

    std::shared_ptr<RegistrationToken> Register(const std::vector<PlatformAccessToken>& tokens,
                                                const std::string& computerId, const std::string& computerName,
                                                const std::string& description, OS os, const Version& version,
                                                const std::vector<NetworkAdapter>& privateAdapters,
                                                bool allowRemoteConnections, bool flag) override {
        auto request = ComputerRegistrySoap::BuildRegisterRequest(
            tokens, computerId, computerName, description, os, version, privateAdapters, allowRemoteConnections, flag);
        auto reply = Call(ComputerRegistrySoap::RegisterAction, request);
        return Guard([&] { return ComputerRegistrySoap::ParseRegisterResponse(reply.Body); });
    }

    void Unregister(const std::vector<std::uint8_t>& connectionId) override {
        auto reply =
            Call(ComputerRegistrySoap::UnregisterAction, ComputerRegistrySoap::BuildUnregisterRequest(connectionId));
        Guard([&] {
            ComputerRegistrySoap::ParseUnregisterResponse(reply.Body);
            return 0;
        });
    }

private:
    // A service fault leaves the channel usable; any other failure faults it.
    template <class F>
    std::invoke_result_t<F> Guard(F&& f) {
        try {
            return f();
        } catch (const FaultException&) {
            throw;
        } catch (...) {
            // A reply that cannot be parsed ends up here, so the channel then refuses Close and
            // further calls.
            _state = CommunicationState::Faulted;
            throw;
        }
    }

    static std::size_t OnData(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<ComputerRegistryChannel*>(user);
        std::size_t n = size * count;
        // The total is checked before appending, so the buffer never exceeds the limit. With the
        // default of 1,048,576 bytes, 1,048,000 held plus a chunk of 600 makes 1,048,600 and is
        // refused; reaching the limit exactly is allowed.
        if (self->_received.size() + n > self->_binding.MaxReceivedMessageSize) {
            self->_tooLarge = true;
            return 0;  // makes the transfer fail
        }
        self->_received.append(data, n);
        return n;
    }

    Reply Call(const char* action, const std::string& request) {
        auto state = _state.load();
        if (state == CommunicationState::Closed || state == CommunicationState::Closing)
            throw Core::ObjectDisposedException("registry channel");
        if (state == CommunicationState::Faulted) throw CommunicationObjectFaultedException();
        // There is no separate open step: the first call takes the channel from Created to Opened,
        // and later calls leave it there.
        _state = CommunicationState::Opened;

        std::string soapAction = std::string("SOAPAction: \"") + action + "\"";
        curl_slist* headers = nullptr;
        headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
        headers = curl_slist_append(headers, soapAction.c_str());
        // An empty Expect header stops curl from asking for a 100-continue answer and waiting for
        // it before sending a larger body.
        headers = curl_slist_append(headers, "Expect:");
        char error[CURL_ERROR_SIZE] = {};
        _received.clear();
        _tooLarge = false;

        // This one value bounds the connection phase and also the whole transfer, connecting
        // included: 20,000 ms by default.
        long timeoutMs = static_cast<long>(_binding.SendTimeout.count());
        // Reset drops every option of the previous call, so all of them are set again below; live
        // connections in the handle survive it.
        curl_easy_reset(_curl);
        curl_easy_setopt(_curl, CURLOPT_URL, _address.c_str());
        curl_easy_setopt(_curl, CURLOPT_PROTOCOLS_STR, "https");
        // A redirect is not followed, so it comes back as a status other than 200 and fails below.
        curl_easy_setopt(_curl, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps curl from using signals for time-outs, which is needed when calls run on several
        // threads.
        curl_easy_setopt(_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(_curl, CURLOPT_TIMEOUT_MS, timeoutMs);
        curl_easy_setopt(_curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
        curl_easy_setopt(_curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        if (!_binding.CaFile.empty()) curl_easy_setopt(_curl, CURLOPT_CAINFO, _binding.CaFile.c_str());
        curl_easy_setopt(_curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(_curl, CURLOPT_POST, 1L);
        // curl keeps only this pointer, so request must stay alive until the transfer ends. The
        // explicit size spares it from looking for a terminating zero.
        curl_easy_setopt(_curl, CURLOPT_POSTFIELDS, request.data());
        curl_easy_setopt(_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
        curl_easy_setopt(_curl, CURLOPT_WRITEFUNCTION, &ComputerRegistryChannel::OnData);
        curl_easy_setopt(_curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(_curl, CURLOPT_ERRORBUFFER, error);

        CURLcode code = curl_easy_perform(_curl);
        long status = 0;
        curl_easy_getinfo(_curl, CURLINFO_RESPONSE_CODE, &status);
        // The header list and error buffer live only for this call while the handle outlives it,
        // so both are detached before the list is freed.
        curl_easy_setopt(_curl, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(_curl, CURLOPT_ERRORBUFFER, nullptr);
        curl_slist_free_all(headers);

        if (code != CURLE_OK) {
            _state = CommunicationState::Faulted;
            if (code == CURLE_OPERATION_TIMEDOUT) throw Core::TimeoutException("registry call timed out");
            // A refusal in OnData reaches this point as a plain write error; the flag recovers the
            // real reason.
            if (_tooLarge) throw CommunicationException("registry reply too large");
            throw CommunicationException(std::string("registry call failed: ") +
                                         (error[0] ? error : curl_easy_strerror(code)));
        }
        Reply reply{status, std::move(_received)};
        // SOAP 1.1 sends faults with status 500, so the body is searched for one first. A fault
        // leaves the channel Opened, while a 503 with an HTML page becomes a
        // CommunicationException and faults it.
        if (status != 200) {
            Guard([&] {
                ComputerRegistrySoap::ThrowIfFault(reply.Body);
                throw CommunicationException("registry answered HTTP " + std::to_string(status));
                return 0;
            });
        }
        return reply;
    }

    // Can run repeatedly: the mutex and the null check let only one caller free the handle. It
    // also replaces Faulted with Closed, so Close after Abort no longer throws.
    void Release() noexcept {
        std::lock_guard lock(_releaseMutex);
        if (_curl) {
            curl_easy_cleanup(_curl);
            _curl = nullptr;
        }
        _state = CommunicationState::Closed;
    }

    // Copies, so the channel does not depend on the factory that made it.
    HttpBinding _binding;
    std::string _address;
    CURL* _curl;
    std::mutex _releaseMutex;
    std::atomic<CommunicationState> _state{CommunicationState::Created};
    std::string _received;
    bool _tooLarge = false;
};

class ComputerRegistryChannelFactory final : public IChannelFactory<IComputerRegistry> {
public:
    ComputerRegistryChannelFactory(HttpBinding binding, std::string address)
        : _binding(std::move(binding)), _address(std::move(address)) {}

    std::shared_ptr<IClientChannel<IComputerRegistry>> CreateChannel() override {
        return std::make_shared<ComputerRegistryChannel>(_binding, _address);
    }

private:
    HttpBinding _binding;
    std::string _address;
};

bool IsHttps(const std::string& address) {
    static const std::string scheme = "https://";
    if (address.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) return false;
    return true;
}

}  // namespace

template <>
std::shared_ptr<IChannelFactory<IComputerRegistry>> CreateChannelFactory<IComputerRegistry>(
    const HttpBinding& binding, const std::string& address) {
    // The binding has transport security: plain HTTP is refused outright.
    if (!IsHttps(address)) throw Core::ArgumentException("registry address must be an https address");
    // Has to come before the factory is handed out, since its channels create curl handles in
    // their constructor.
    GlobalInit();
    return std::make_shared<ComputerRegistryChannelFactory>(binding, address);
}

}  // namespace Halyard::Services
