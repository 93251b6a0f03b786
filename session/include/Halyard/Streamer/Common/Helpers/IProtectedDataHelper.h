#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Halyard::Streamer::Common::Helpers {

class IProtectedDataHelper {
public:
    virtual ~IProtectedDataHelper() = default;
    // Stores the value in the secret store under the key name; returns the handle the caller persists.
    virtual std::string Protect(const std::string& keyName, const std::string& value,
                                const std::vector<uint8_t>& entropy) = 0;
    // The value stored under a handle, or nullopt when there is none. A secret store that cannot be
    // read (locked, absent, failing) throws instead, so callers can tell "no item" from "no answer".
    virtual std::optional<std::string> Unprotect(const std::string& handle, const std::vector<uint8_t>& entropy) = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
