#pragma once
// Generic-password items, shaped as the keychain calls the streamer makes: a query names an item by
// (account, service); an add carries label, accessibility and the value bytes. Status codes are the
// keychain's, so callers handle them as they would there.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Halyard::Platform::App {

namespace KeychainStatus {
inline constexpr int32_t Success = 0;
inline constexpr int32_t NotAvailable = -25291;  // no secret store reachable
inline constexpr int32_t DuplicateItem = -25299;
inline constexpr int32_t ItemNotFound = -25300;
inline constexpr int32_t InteractionNotAllowed = -25308;  // store locked
inline constexpr int32_t Param = -50;
}  // namespace KeychainStatus

struct GenericPasswordItem {
    std::string Account;
    std::string Service;
    std::string Label;
    std::string Accessible;
    // Value bytes; any bytes, not only UTF-8.
    std::string Data;
};

struct GenericPasswordQuery {
    std::string Account;
    std::string Service;
};

class IKeychainItems {
public:
    virtual ~IKeychainItems() = default;
    // The data of the one matching item. ItemNotFound when there is none.
    virtual int32_t CopyMatching(const GenericPasswordQuery& query, std::optional<std::string>& data) = 0;
    virtual int32_t Add(const GenericPasswordItem& item) = 0;
    // Deletes every matching item; ItemNotFound when there was none.
    virtual int32_t Delete(const GenericPasswordQuery& query) = 0;
};

// The Secret Service (libsecret) on the session bus.
std::shared_ptr<IKeychainItems> SecretServiceKeychain();

}  // namespace Halyard::Platform::App
