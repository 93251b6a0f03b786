#pragma once
#include <functional>

#include <Halyard/Mac/Streamer/Permissions/PermissionBase.h>
#include <Halyard/Platform/App/PrivacyAccess.h>

namespace Halyard::Mac::Streamer::Permissions {

// The platform calls for one capture media type, replaceable in tests.
struct AVAccess {
    std::function<Platform::App::AuthorizationStatus(Platform::App::MediaType)> Status;
    std::function<void(Platform::App::MediaType, std::function<void(bool)>)> RequestAccess;
    static AVAccess Platform();
};

class AVPermission final : public PermissionBase {
public:
    // The address texts handed to the opener so the privacy settings of that device kind open.
    static const std::string PrivacySettingsPrefix;
    static const std::string AudioPrivacyPart;
    static const std::string VideoPrivacyPart;
    static const std::string PrivacySettingsSuffix;

    AVPermission(Platform::App::MediaType mediaType, std::string name, std::string description,
                 AVAccess access = AVAccess::Platform());

    bool CheckForPermission() override;
    // Denied: opens the privacy settings and polls. Otherwise asks, and the answer sets IsAcquired.
    Core::Task<> ApplyForPermission() override;

private:
    Platform::App::MediaType _mediaType;
    AVAccess _access;
};

}  // namespace Halyard::Mac::Streamer::Permissions
