#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Halyard::Streamer::Common::Extensions {

// Keeps secrets out of settings files by passing them through AppServices::ProtectedDataHelper.
class ProtectDataExtensions {
public:
    ProtectDataExtensions() = delete;
    // Stores the value under the key name and returns the handle to persist.
    static std::string ProtectData(const std::string& value, const std::string& keyName,
                                   const std::vector<uint8_t>& entropy);
    // The value behind a handle; nullopt when the store has none. Throws when the store cannot be read.
    static std::optional<std::string> UnprotectData(const std::string& handle, const std::vector<uint8_t>& entropy);
};

}  // namespace Halyard::Streamer::Common::Extensions
