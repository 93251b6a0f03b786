#include <Halyard/Platform/App/KeychainItems.h>

#include <string>

#include <libsecret/secret.h>

namespace Halyard::Platform::App {
namespace {

const SecretSchema* GenericPasswordSchema() {
    static const SecretSchema schema = {"org.halyard.GenericPassword",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"NULL", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Owns copies of the texts: the table must not point into a caller's temporaries.
struct Attributes {
    std::string Account, Service;
    GHashTable* Table;
    // The table is created without destroy functions and owns neither keys nor values. It points
    // into Account and Service, which therefore have to live as long as it does.
    explicit Attributes(const GenericPasswordQuery& query)
        : Account(query.Account), Service(query.Service), Table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(Table, const_cast<char*>("account"), Account.data());
        g_hash_table_insert(Table, const_cast<char*>("service"), Service.data());
    }
    ~Attributes() { g_hash_table_unref(Table); }
    // A copy would point at the other object's strings and release the same table twice.
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

int32_t StatusOf(GError* error) {
    int32_t status = KeychainStatus::NotAvailable;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        status = KeychainStatus::InteractionNotAllowed;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT)
        status = KeychainStatus::ItemNotFound;
    g_error_free(error);
    return status;
}

class SecretServiceItems final : public IKeychainItems {
public:
    int32_t CopyMatching(const GenericPasswordQuery& query, std::optional<std::string>& data) override {
        data.reset();
        Attributes attributes(query);
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!service) return StatusOf(error);
        SecretValue* value =
            secret_service_lookup_sync(service, GenericPasswordSchema(), attributes.Table, nullptr, &error);
        g_object_unref(service);
        if (error) return StatusOf(error);
        if (!value) return KeychainStatus::ItemNotFound;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        data.emplace(bytes, length);
        secret_value_unref(value);
        return KeychainStatus::Success;
    }

    int32_t Add(const GenericPasswordItem& item) override {
        Attributes attributes(GenericPasswordQuery{item.Account, item.Service});
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!service) return StatusOf(error);
        // Binary content type: the value is stored byte for byte.
        SecretValue* value =
            secret_value_new(item.Data.data(), static_cast<gssize>(item.Data.size()), "application/octet-stream");
        gboolean ok = secret_service_store_sync(service, GenericPasswordSchema(), attributes.Table,
                                                SECRET_COLLECTION_DEFAULT, item.Label.c_str(), value, nullptr, &error);
        secret_value_unref(value);
        g_object_unref(service);
        if (!ok) return error ? StatusOf(error) : KeychainStatus::NotAvailable;
        return KeychainStatus::Success;
    }

    int32_t Delete(const GenericPasswordQuery& query) override {
        Attributes attributes(query);
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!service) return StatusOf(error);
        gboolean removed =
            secret_service_clear_sync(service, GenericPasswordSchema(), attributes.Table, nullptr, &error);
        g_object_unref(service);
        if (error) return StatusOf(error);
        return removed ? KeychainStatus::Success : KeychainStatus::ItemNotFound;
    }
};

}  // namespace

std::shared_ptr<IKeychainItems> SecretServiceKeychain() { return std::make_shared<SecretServiceItems>(); }

}  // namespace Halyard::Platform::App
