#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Interfaces/Guid.h>
#include <Halyard/Networking/ComputerDiscoveryClient.h>
#include <Halyard/Networking/DefaultNetworkInfoHelper.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Managers/ConnectionManager.h>
#include <Halyard/Streamer/Common/Managers/DiscoveryManager.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>

#include <openssl/rand.h>

#include <atomic>
#include <mutex>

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
    int port = 38850;
    std::shared_ptr<Interfaces::AesCryptoProvider> crypto;
    std::shared_ptr<const Interfaces::Computer> record;
    std::shared_ptr<Listener> listener;
    uint64_t generation = 0;  // of the latest registration
    std::atomic<bool> connecting{false};
};

State& S() {
    static State* state = new State();
    return *state;
}

std::vector<uint8_t> RandomBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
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
    bool newest;
    {
        std::lock_guard lock(S().mutex);
        newest = S().generation == generation;
        if (newest) {
            S().crypto = crypto;
            S().record = record;
        }
    }
    if (!newest) {  // a newer registration has begun meanwhile
        Stop(listener);
        return;
    }
    listener->client->StartListening({accountId}, *record);
    // Two registrations racing: the older one never replaces the newer one's listener, and the
    // one that lost its place is stopped here.
    std::shared_ptr<Listener> stale;
    {
        std::lock_guard lock(S().mutex);
        if (S().listener && S().listener->generation > generation) {
            stale = listener;
        } else {
            stale = std::exchange(S().listener, listener);
        }
    }
    Stop(stale);
}

void DiscoveryManager::UnregisterComputer() {
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard lock(S().mutex);
        listener = std::exchange(S().listener, nullptr);
    }
    Stop(listener);
    S().connecting = false;
}

uint64_t DiscoveryManager::Generation() {
    std::lock_guard lock(S().mutex);
    return S().generation;
}

void DiscoveryManager::UnregisterComputer(uint64_t upToGeneration) {
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard lock(S().mutex);
        if (S().listener && S().listener->generation <= upToGeneration) listener = std::exchange(S().listener, nullptr);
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
