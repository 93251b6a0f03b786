#pragma once
#include <functional>
#include <string>

#include <Halyard/Mac/Streamer/Permissions/PermissionBase.h>
#include <Halyard/Platform/App/PrivacyAccess.h>

namespace Halyard::Mac::Streamer::Permissions {

// The platform calls for one capture media type, replaceable in tests.
struct AVAccess {
    std::function<Platform::App::AuthorizationStatus(Platform::App::MediaType)> Status;
    std::function<void(Platform::App::MediaType, std::function<void(bool)>)> RequestAccess;
    // Tells the user what to allow, where the desktop has no settings to open for it (a message
    // box).
    std::function<void(const std::string& message)> Tell;
    static AVAccess Platform();
};

class AVPermission final : public PermissionBase {
public:
    // What Linux gates here is whether the server can be reached, so that is what the user is
    // told to allow when no settings program can be opened for it.
    static const std::string AudioDeniedMessage;
    static const std::string VideoDeniedMessage;
    static const std::string DeniedCaption;

    AVPermission(Platform::App::MediaType mediaType, std::string name, std::string description,
                 AVAccess access = AVAccess::Platform());

    bool CheckForPermission() override;
    // Denied: opens the desktop's sound settings through the opener (or, without any, tells the
    // user what to allow) and polls. Otherwise asks, and the answer sets IsAcquired.
    Core::Task<> ApplyForPermission() override;

private:
    Platform::App::MediaType _mediaType;
    AVAccess _access;
};

}  // namespace Halyard::Mac::Streamer::Permissions
