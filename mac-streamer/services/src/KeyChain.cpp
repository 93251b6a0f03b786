#include <Halyard/Mac/Streamer/Managers/KeyChain.h>

#include <stdexcept>

#include <Halyard/Core/Exceptions.h>

namespace Halyard::Mac::Streamer::Managers {

using namespace Platform::App;

namespace {
[[noreturn]] void Fail(const char* what, int32_t status) {
    throw Core::IOException(std::string("Keychain ") + what + " failed with status " + std::to_string(status));
}
}  // namespace

KeyChain::KeyChain(std::string accessible, std::shared_ptr<IKeychainItems> items)
    : _accessible(std::move(accessible)), _items(items ? std::move(items) : SecretServiceKeychain()) {}

GenericPasswordQuery KeyChain::ExistingRecordForKey(const std::string& key, const std::string& service) const {
    return GenericPasswordQuery{key, service};
}

GenericPasswordItem KeyChain::CreateRecordForNewKeyValue(const std::string& key, const std::string& value,
                                                         const std::string& service) const {
    return GenericPasswordItem{key, service, key, _accessible, value};
}

std::optional<std::string> KeyChain::ValueForKey(const std::string& key, const std::string& service) {
    std::optional<std::string> data;
    int32_t status = _items->CopyMatching(ExistingRecordForKey(key, service), data);
    if (status == KeychainStatus::ItemNotFound) return std::nullopt;
    if (status != KeychainStatus::Success) Fail("read", status);
    // A record found without data reads as an empty text, so that nullopt keeps the single meaning
    // of "no such record".
    return data ? data : std::optional<std::string>(std::string());
}

bool KeyChain::RemoveRecord(const GenericPasswordQuery& record) {
    int32_t status = _items->Delete(record);
    // A record that is already gone counts as removed, since the wanted end state is reached.
    if (status == KeychainStatus::Success || status == KeychainStatus::ItemNotFound) return true;
    Fail("delete", status);
}

bool KeyChain::Remove(const std::string& key, const std::string& service) {
    auto query = ExistingRecordForKey(key, service);
    std::optional<std::string> data;
    if (_items->CopyMatching(query, data) != KeychainStatus::Success) return false;
    return RemoveRecord(query);
}

void KeyChain::SetValueForKey(const std::string& value, const std::string& key, const std::string& service) {
    auto query = ExistingRecordForKey(key, service);
    // Storing an empty text means deleting: a record with content is removed and no new one is
    // added. A record that is already empty stays as it is.
    if (value.empty()) {
        auto existing = ValueForKey(key, service);
        if (existing && !existing->empty()) RemoveRecord(query);
        return;
    }
    auto existing = ValueForKey(key, service);
    // Only a record with content is removed here. One with an empty value stays and makes the Add
    // below report a duplicate, which the branch after it handles.
    if (existing && !existing->empty()) RemoveRecord(query);

    auto item = CreateRecordForNewKeyValue(key, value, service);
    int32_t status = _items->Add(item);
    if (status == KeychainStatus::DuplicateItem) {
        // An item with an empty value is still in place: replace it.
        if (!Remove(key, service)) return;
        int32_t second = _items->Add(item);
        if (second != KeychainStatus::Success) Fail("store", second);
        return;
    }
    if (status != KeychainStatus::Success) Fail("store", status);
}

}  // namespace Halyard::Mac::Streamer::Managers
