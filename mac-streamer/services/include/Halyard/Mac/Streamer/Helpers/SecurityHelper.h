#pragma once
#include <optional>
#include <string>
#include <vector>

#include <Halyard/Streamer/Common/Helpers/ISecurityHelper.h>

namespace Halyard::Mac::Streamer::Helpers {

class SecurityHelper final : public ::Halyard::Streamer::Common::Helpers::ISecurityHelper {
public:
    // The machine identifier files, tried in order.
    static const std::vector<std::string> DefaultIdentifierFiles;

    explicit SecurityHelper(std::vector<std::string> identifierFiles = DefaultIdentifierFiles);

    std::vector<uint8_t> Entropy() const override { return _entropy; }
    std::string ComputerID() const override { return _computerId; }

    // The first identifier file with a non-blank first line; nullopt when none has one.
    std::optional<std::string> GetIdentifier() const;
    // The first line of one file, trimmed; nullopt when unreadable or blank.
    static std::optional<std::string> GetValueForKey(const std::string& file);

private:
    std::vector<std::string> _identifierFiles;
    std::vector<uint8_t> _entropy;
    std::string _computerId;
};

}  // namespace Halyard::Mac::Streamer::Helpers
