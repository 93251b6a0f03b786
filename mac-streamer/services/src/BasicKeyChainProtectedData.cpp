#include <Halyard/Mac/Streamer/Managers/BasicKeyChainProtectedData.h>

#include <Halyard/Mac/Streamer/Managers/KeyChain.h>

namespace Halyard::Mac::Streamer::Managers {

const std::string BasicKeyChainProtectedData::DefaultAccessible = "AfterFirstUnlockThisDeviceOnly";
const std::string BasicKeyChainProtectedData::ServiceName = "org.halyard.streamer";

BasicKeyChainProtectedData::BasicKeyChainProtectedData(std::shared_ptr<Platform::App::IKeychainItems> items)
    : _items(items ? std::move(items) : Platform::App::SecretServiceKeychain()) {}

std::string BasicKeyChainProtectedData::Protect(const std::string& keyName, const std::string& value,
                                                const std::vector<uint8_t>&) {
    KeyChain keyChain(DefaultAccessible, _items);
    keyChain.SetValueForKey(value, keyName, ServiceName);
    // The handle is the key name itself and holds nothing of the value; a second value under the
    // same name replaces the first.
    return keyName;
}

std::optional<std::string> BasicKeyChainProtectedData::Unprotect(const std::string& handle,
                                                                 const std::vector<uint8_t>&) {
    KeyChain keyChain(DefaultAccessible, _items);
    return keyChain.ValueForKey(handle, ServiceName);
}

}  // namespace Halyard::Mac::Streamer::Managers
