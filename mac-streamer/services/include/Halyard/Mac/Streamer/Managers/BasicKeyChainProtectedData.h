#pragma once
#include <memory>

#include <Halyard/Platform/App/KeychainItems.h>
#include <Halyard/Streamer/Common/Helpers/IProtectedDataHelper.h>

namespace Halyard::Mac::Streamer::Managers {

// The handle given back to the settings is the key name; the keychain holds the value.
class BasicKeyChainProtectedData final : public ::Halyard::Streamer::Common::Helpers::IProtectedDataHelper {
public:
    static const std::string DefaultAccessible;
    static const std::string ServiceName;

    explicit BasicKeyChainProtectedData(std::shared_ptr<Platform::App::IKeychainItems> items = nullptr);

    // The entropy is not used: the keychain protects the value itself.
    std::string Protect(const std::string& keyName, const std::string& value,
                        const std::vector<uint8_t>& entropy) override;
    std::optional<std::string> Unprotect(const std::string& handle, const std::vector<uint8_t>& entropy) override;

private:
    std::shared_ptr<Platform::App::IKeychainItems> _items;
};

}  // namespace Halyard::Mac::Streamer::Managers
