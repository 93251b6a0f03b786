#include <Halyard/Mac/Streamer/Permissions/AutomationPermission.h>

#include <Halyard/Platform/App/PrivacyAccess.h>

namespace Halyard::Mac::Streamer::Permissions {

AutomationPermission::AutomationPermission(std::string name, std::string description,
                                           std::function<bool(bool)> isTrusted)
    : PermissionBase(std::move(name), std::move(description)),
      _isTrusted(isTrusted ? std::move(isTrusted)
                           : std::function<bool(bool)>(&Platform::App::PrivacyAccess::IsProcessTrusted)) {
    CheckForPermission();
}

bool AutomationPermission::CheckForPermission() {
    bool trusted = _isTrusted(false);
    SetIsAcquired(trusted);
    return trusted;
}

Core::Task<> AutomationPermission::ApplyForPermission() {
    SetIsAcquired(_isTrusted(true));
    return PollForAcquisition();
}

}  // namespace Halyard::Mac::Streamer::Permissions
