#pragma once
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <utility>

#include <Halyard/Streamer/Common/Helpers/SharedTypes.h>

namespace Halyard::Streamer::Common::Helpers {

// Orders licence notices by component name ignoring case; the texts play no part, so a name
// appears once however it is spelt.
struct LicenseNoticeOrder {
    bool operator()(const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b) const {
        return std::lexicographical_compare(
            a.first.begin(), a.first.end(), b.first.begin(), b.first.end(), [](char x, char y) {
                return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
            });
    }
};

// Licence notices: (name, text) pairs sorted by name.
using LicenseNotices = std::set<std::pair<std::string, std::string>, LicenseNoticeOrder>;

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
