#pragma once
#include <Halyard/Interfaces/AesCryptoProvider.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Halyard::Interfaces {

// What the registry service returns for a registration: the connection identifier sent to the
// rendezvous server and the AES key material of relayed sessions. All three are secrets: never log.
class RegistrationToken {
public:
    std::vector<std::uint8_t> ConnectionID;
    std::vector<std::uint8_t> IV;
    std::vector<std::uint8_t> Key;

    RegistrationToken() = default;
    RegistrationToken(std::vector<std::uint8_t> connectionId, std::vector<std::uint8_t> iv,
                      std::vector<std::uint8_t> key)
        : ConnectionID(std::move(connectionId)), IV(std::move(iv)), Key(std::move(key)) {}

    // A copy gets its own provider on first access.
    RegistrationToken(const RegistrationToken& o) : ConnectionID(o.ConnectionID), IV(o.IV), Key(o.Key) {}
    RegistrationToken& operator=(const RegistrationToken& o) {
        if (this != &o) {
            std::lock_guard lock(_providerMutex);
            ConnectionID = o.ConnectionID;
            IV = o.IV;
            Key = o.Key;
            _provider.reset();
        }
        return *this;
    }

    // Made from Key and IV on first access and the same object afterwards. Throws
    // ArgumentException (and caches nothing) when Key or IV has a size AES does not accept.
    std::shared_ptr<AesCryptoProvider> CryptoProvider() const {
        std::lock_guard lock(_providerMutex);
        if (!_provider) _provider = std::make_shared<AesCryptoProvider>(Key, IV);
        return _provider;
    }

private:
    mutable std::mutex _providerMutex;
    mutable std::shared_ptr<AesCryptoProvider> _provider;
};

}  // namespace Halyard::Interfaces
