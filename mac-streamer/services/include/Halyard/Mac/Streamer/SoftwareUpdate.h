#pragma once
#include <cstdint>
#include <string>

namespace Halyard::Mac::Streamer {

// The update service's record of the newest installer.
struct SoftwareUpdate {
    // Base64 of the installer's MD5 digest.
    std::string BinaryHash;
    std::string Url;
    // Dot-separated numbers.
    std::string Version;
    int32_t Length = 0;
};

}  // namespace Halyard::Mac::Streamer
