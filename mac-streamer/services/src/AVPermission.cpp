/*
 * Tracks whether the program may use one kind of media device and keeps the answer in the acquired
 * state of the base class. The state is read on construction and again on each check. Applying
 * either puts the question to the platform, whose callback stores the answer, or, after an earlier
 * denial, opens the matching privacy settings and polls for a change.
 */
#include <Halyard/Mac/Streamer/Permissions/AVPermission.h>

#include "DetachedProcess.h"

#include <Halyard/Platform/App/PlatformPrograms.h>

namespace Halyard::Mac::Streamer::Permissions {

using Platform::App::AuthorizationStatus;
using Platform::App::MediaType;

const std::string AVPermission::PrivacySettingsPrefix = "settings://privacy/";
const std::string AVPermission::AudioPrivacyPart = "microphone";
const std::string AVPermission::VideoPrivacyPart = "camera";
const std::string AVPermission::PrivacySettingsSuffix = "";

AVAccess AVAccess::Platform() {
    return AVAccess{&Platform::App::PrivacyAccess::AuthorizationStatusForMediaType,
                    &Platform::App::PrivacyAccess::RequestAccessForMediaType};
}

AVPermission::AVPermission(MediaType mediaType, std::string name, std::string description, AVAccess access)
    : PermissionBase(std::move(name), std::move(description)), _mediaType(mediaType), _access(std::move(access)) {
    CheckForPermission();
}

bool AVPermission::CheckForPermission() {
    bool granted = _access.Status(_mediaType) == AuthorizationStatus::Authorized;
    SetIsAcquired(granted);
    return granted;
}

Core::Task<> AVPermission::ApplyForPermission() {
    auto status = _access.Status(_mediaType);
    if (status == AuthorizationStatus::Denied) {
        auto part = _mediaType == MediaType::Audio ? AudioPrivacyPart : VideoPrivacyPart;
        Helpers::StartDetached(Platform::App::PlatformPrograms::Current().Opener,
                               {PrivacySettingsPrefix + part + PrivacySettingsSuffix});
        return PollForAcquisition();
    }
    // The answer may come after this object is gone, so the callback holds a weak reference and
    // then does nothing. This needs an object owned by a shared_ptr. The returned task is already
    // complete and does not wait for the answer.
    auto weak = weak_from_this();
    _access.RequestAccess(_mediaType, [weak](bool granted) {
        if (auto self = std::static_pointer_cast<AVPermission>(weak.lock())) self->SetIsAcquired(granted);
    });
    return Core::Task<>::CompletedTask();
}

}  // namespace Halyard::Mac::Streamer::Permissions
