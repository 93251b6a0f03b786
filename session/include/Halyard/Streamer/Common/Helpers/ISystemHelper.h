#pragma once
#include <set>
#include <string>
#include <utility>

#include <Halyard/Streamer/Common/Helpers/SharedTypes.h>

namespace Halyard::Streamer::Common::Helpers {

// Licence notices: sorted (name, text) pairs.
using LicenseNotices = std::set<std::pair<std::string, std::string>>;

class ISystemHelper {
public:
    virtual ~ISystemHelper() = default;
    // Publishes the notices whenever RequestLicense runs.
    virtual Observable<LicenseNotices> LicenseRequestMessage() = 0;
    virtual void RequestLicense() = 0;
    virtual std::string GetOSVersion() = 0;
    virtual std::string GetComputerName() = 0;
    virtual std::string GetHomePath() = 0;
    virtual OS GetOsType() = 0;
    virtual void CopyToClipboard(const std::string& text) = 0;
    virtual void LockAccount() = 0;
    virtual void RequestCommandPermission() = 0;
    // Any thread; returns without waiting.
    virtual void SetIcon(Icon icon) = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
