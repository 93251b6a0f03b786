#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Interfaces/Guid.h>
#include <Halyard/Networking/ComputerDiscoveryClient.h>
#include <Halyard/Networking/DefaultNetworkInfoHelper.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Managers/ConnectionManager.h>
#include <Halyard/Streamer/Common/Managers/DiscoveryManager.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

namespace Halyard::Streamer::Common::Managers {

using Networking::ComputerDiscoveryClient;

namespace {

struct Listener {
    std::shared_ptr<ComputerDiscoveryClient> client;
    Core::Subscription request;
    uint64_t generation = 0;
};

struct State {
    std::mutex mutex;
    std::mutex startMutex;  // held while a listener is stopped, or binds and is installed
    int port = 38850;
    std::shared_ptr<Interfaces::AesCryptoProvider> crypto;
    std::shared_ptr<const Interfaces::Computer> record;
    std::shared_ptr<Listener> listener;
    uint64_t generation = 0;   // of the latest registration
    uint64_t stoppedUpTo = 0;  // listeners of this generation and older are not to run
    std::atomic<bool> connecting{false};
};

// Allocated once and not freed, so a callback that still runs while the process shuts down finds a
// valid object.
State& S() {
    static State* state = new State();
    return *state;
}

std::vector<uint8_t> RandomBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    // RAND_bytes reports success with 1; anything else throws, so a zero-filled buffer does not
    // become a key.
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) throw std::runtime_error("no random bytes");
    return bytes;
}

void Stop(const std::shared_ptr<Listener>& listener) {
    if (!listener) return;
    listener->request.Dispose();
    listener->client->Dispose();
}

void OnConnectionRequest() {
    S().connecting = true;
    // The crypto object is copied under the lock and used outside it. The two empty arguments
    // select the local route in ConnectBlocking.
    std::shared_ptr<Interfaces::AesCryptoProvider> crypto;
    {
        std::lock_guard lock(S().mutex);
        crypto = S().crypto;
    }
    Core::Forget(ConnectionManager::ConnectToPeerAsync(std::nullopt, std::nullopt, crypto));
    S().connecting = false;
}

}  // namespace

void DiscoveryManager::SetPort(int port) {
    std::lock_guard lock(S().mutex);
    S().port = port;
}

int DiscoveryManager::Port() {
    std::lock_guard lock(S().mutex);
    return S().port;
}

void DiscoveryManager::RegisterComputer(const std::string& name, const std::string& description, Interfaces::OS os,
                                        const std::string& accountId) {
    UnregisterComputer();
    uint64_t generation;
    {
        std::lock_guard lock(S().mutex);
        generation = ++S().generation;
    }
    auto crypto = std::make_shared<Interfaces::AesCryptoProvider>(RandomBytes(32), RandomBytes(16));
    auto adapters = Networking::NetworkInterfaceHelper::GetPrivateAdapters(AppServices::NetworkInfo);
    auto record = std::make_shared<Interfaces::Computer>(
        AppServices::SecurityHelper->ComputerID(), name, description, os, Core::AssemblyHelper::Version(),
        Interfaces::Guid::NewGuid(), std::vector<Interfaces::NetworkAdapter>(adapters.begin(), adapters.end()), false,
        true, crypto->IV(), crypto->Key());

    auto listener = std::make_shared<Listener>();
    listener->generation = generation;
    auto& settings = Settings::StreamerSettings::Default();
    listener->client =
        std::make_shared<ComputerDiscoveryClient>(Port(), settings.DiscoveryKeyBytes(), settings.DiscoveryIVBytes());
    listener->request = listener->client->ConnectionRequest.Subscribe([](auto&&...) { OnConnectionRequest(); });
    // One listener binds at a time: two registrations racing would otherwise have the newer one
    // try the port while the older one still holds it, and leave nobody listening.
    std::lock_guard starting(S().startMutex);
    bool newest;
    std::shared_ptr<Listener> previous;
    {
        std::lock_guard lock(S().mutex);
        newest = S().generation == generation;
        if (newest) {
            S().crypto = crypto;
            S().record = record;
            previous = std::exchange(S().listener, nullptr);
        }
    }
    Stop(previous);
    if (!newest) {  // a newer registration has begun meanwhile and replaces this one
        Stop(listener);
        return;
    }
    if (!listener->client->StartListening({accountId}, *record)) {
        Stop(listener);
        throw std::runtime_error("the discovery listener could not bind UDP port " + std::to_string(Port()));
    }
    std::shared_ptr<Listener> stale;
    {
        std::lock_guard lock(S().mutex);
        if (S().generation == generation && S().stoppedUpTo < generation) S().listener = listener;
        else stale = listener;  // unregistered or replaced while it started
    }
    Stop(stale);
}

void DiscoveryManager::UnregisterComputer() {
    // The port is free once this returns, before a starting listener tries it.
    std::lock_guard starting(S().startMutex);
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard lock(S().mutex);
        listener = std::exchange(S().listener, nullptr);
        S().stoppedUpTo = S().generation;
    }
    Stop(listener);
    S().connecting = false;
}

uint64_t DiscoveryManager::Generation() {
    std::lock_guard lock(S().mutex);
    return S().generation;
}

void DiscoveryManager::UnregisterComputer(uint64_t upToGeneration) {
    std::lock_guard starting(S().startMutex);
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard lock(S().mutex);
        if (S().listener && S().listener->generation <= upToGeneration) listener = std::exchange(S().listener, nullptr);
        S().stoppedUpTo = std::max(S().stoppedUpTo, upToGeneration);
    }
    Stop(listener);
    S().connecting = false;
}

bool DiscoveryManager::IsListening() {
    std::lock_guard lock(S().mutex);
    return S().listener != nullptr;
}

std::shared_ptr<const Interfaces::Computer> DiscoveryManager::CurrentRecord() {
    std::lock_guard lock(S().mutex);
    return S().record;
}

std::shared_ptr<Interfaces::AesCryptoProvider> DiscoveryManager::DiscoveryCrypto() {
    std::lock_guard lock(S().mutex);
    return S().crypto;
}

bool DiscoveryManager::Connecting() { return S().connecting.load(); }

}  // namespace Halyard::Streamer::Common::Managers
