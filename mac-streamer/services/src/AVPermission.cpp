#include <Halyard/Mac/Streamer/Permissions/AVPermission.h>

#include "DetachedProcess.h"

#include <Halyard/Platform/App/PlatformPrograms.h>
#include <Halyard/Streamer/Common/AppServices.h>

namespace Halyard::Mac::Streamer::Permissions {

using Platform::App::AuthorizationStatus;
using Platform::App::MediaType;

const std::string AVPermission::AudioDeniedMessage =
    "The headset microphone needs the sound server of your session (PulseAudio or PipeWire's PulseAudio "
    "service), and it cannot be reached. Start it for your user, then the microphone is allowed by itself.";
const std::string AVPermission::VideoDeniedMessage =
    "Capturing needs the X display of your session, and it cannot be reached. Start the streamer inside your "
    "desktop session, then capturing is allowed by itself.";
const std::string AVPermission::DeniedCaption = "Halyard Streamer";

AVAccess AVAccess::Platform() {
    return AVAccess{&Platform::App::PrivacyAccess::AuthorizationStatusForMediaType,
                    &Platform::App::PrivacyAccess::RequestAccessForMediaType, [](const std::string& message) {
                        namespace Enums = ::Halyard::Streamer::Common::Enums;
                        if (auto box = ::Halyard::Streamer::Common::AppServices::MessageBoxHelper)
                            box->Show(message, Enums::MessageBoxButton::OK, Enums::MessageBoxImage::Warning,
                                      Enums::MessageBoxResult::OK, AVPermission::DeniedCaption);
                    }};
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
        const auto programs = Platform::App::PlatformPrograms::Current();
        // Linux has no privacy settings to send the user to: the sound settings, found when asked
        // for since desktops differ, are the nearest real thing.
        auto settings = _mediaType == MediaType::Audio ? programs.FindSoundSettings() : std::vector<std::string>();
        if (!settings.empty()) {
            Helpers::StartDetached(programs.Opener, std::move(settings));
        } else if (_access.Tell) {
            _access.Tell(_mediaType == MediaType::Audio ? AudioDeniedMessage : VideoDeniedMessage);
        }
        return PollForAcquisition();
    }
    auto weak = weak_from_this();
    _access.RequestAccess(_mediaType, [weak](bool granted) {
        if (auto self = std::static_pointer_cast<AVPermission>(weak.lock())) self->SetIsAcquired(granted);
    });
    return Core::Task<>::CompletedTask();
}

}  // namespace Halyard::Mac::Streamer::Permissions
