#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <Halyard/Platform/App/KeychainItems.h>

namespace Halyard::Mac::Streamer::Managers {

// Generic-password items of one service: account and label are the key name, the value the item data.
class KeyChain {
public:
    explicit KeyChain(std::string accessible, std::shared_ptr<Platform::App::IKeychainItems> items = nullptr);

    // The stored value, or nullopt when there is no item. Any other keychain failure (store locked
    // or unreachable) throws: "no item" and "no answer" must stay distinguishable.
    std::optional<std::string> ValueForKey(const std::string& key, const std::string& service);
    // An empty value removes the item. Throws with the status when the store refuses.
    void SetValueForKey(const std::string& value, const std::string& key, const std::string& service);
    // True when an item was there and is now gone.
    bool Remove(const std::string& key, const std::string& service);

    Platform::App::GenericPasswordQuery ExistingRecordForKey(const std::string& key, const std::string& service) const;
    Platform::App::GenericPasswordItem CreateRecordForNewKeyValue(const std::string& key, const std::string& value,
                                                                  const std::string& service) const;
    // Item-not-found counts as removed.
    bool RemoveRecord(const Platform::App::GenericPasswordQuery& record);

private:
    std::string _accessible;
    std::shared_ptr<Platform::App::IKeychainItems> _items;
};

}  // namespace Halyard::Mac::Streamer::Managers
