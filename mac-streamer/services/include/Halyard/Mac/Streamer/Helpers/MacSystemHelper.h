#pragma once
#include <mutex>
#include <string>
#include <vector>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Streamer/Common/Helpers/ISystemHelper.h>

namespace Halyard::Mac::Streamer::Helpers {

class MacSystemHelper : public ::Halyard::Streamer::Common::Helpers::ISystemHelper, public Core::IDisposable {
public:
    static const std::string OSVersionPrefix;
    static const std::string HostNameSuffix;
    // This program's own notice, added after the two tables.
    static const std::pair<std::string, std::string> OwnLicense;

    // Names compared ignoring case (ASCII); the texts play no part.
    struct ItemComparer {
        bool operator()(const std::pair<std::string, std::string>& a,
                        const std::pair<std::string, std::string>& b) const;
        static const ItemComparer Default;
    };

    MacSystemHelper();
    ~MacSystemHelper() override;

    Core::Reactive::Observable<::Halyard::Streamer::Common::Helpers::LicenseNotices> LicenseRequestMessage() override;
    void RequestLicense() override;
    std::string GetOSVersion() override;
    std::string GetComputerName() override;
    std::string GetHomePath() override;
    ::Halyard::Streamer::Common::Helpers::OS GetOsType() override;
    void CopyToClipboard(const std::string& text) override;
    void LockAccount() override;
    void RequestCommandPermission() override;
    void SetIcon(::Halyard::Streamer::Common::Helpers::Icon icon) override;
    void Dispose() override { Dispose(true); }

    // The notice set as RequestLicense builds it: every name once (ignoring case), first one wins.
    static ::Halyard::Streamer::Common::Helpers::LicenseNotices BuildLicenseNotices();
    // The prefix and the PRETTY_NAME of the first os-release file that exists (as os-release(5)
    // says: /etc/os-release, else /usr/lib/os-release).
    static std::string OSVersionFrom(const std::vector<std::string>& osReleaseFiles);
    // The host name without the suffix at its end; nullopt when the platform has none.
    static std::optional<std::string> TrimHostName(const std::optional<std::string>& hostName);
    // Resource name of the application icon for a state ("StatusIcon<member name>").
    static std::string IconResourceName(::Halyard::Streamer::Common::Helpers::Icon icon);
    // The Qt resource path of a named icon image.
    static std::string IconResourcePath(const std::string& name);
    // The program's own icon, shown until the first state is known.
    static const std::string ApplicationIconName;
    // The icon name last applied on the main thread.
    std::string CurrentIconName() const;

protected:
    virtual void Dispose(bool disposing);

private:
    Core::Reactive::Subject<::Halyard::Streamer::Common::Helpers::LicenseNotices> _licenseRequestMessage;
    struct IconState {
        std::mutex Mutex;
        std::string Name;
    };
    // Shared with queued icon changes, which may run after the helper is gone.
    std::shared_ptr<IconState> _icon = std::make_shared<IconState>();
};

}  // namespace Halyard::Mac::Streamer::Helpers
