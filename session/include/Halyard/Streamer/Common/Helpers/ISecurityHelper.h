#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Halyard::Streamer::Common::Helpers {

class ISecurityHelper {
public:
    virtual ~ISecurityHelper() = default;
    // Extra entropy for every IProtectedDataHelper call: the same bytes on every call in one installation.
    virtual std::vector<uint8_t> Entropy() const = 0;
    // A stable identifier of this computer, the same for the whole run.
    virtual std::string ComputerID() const = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
