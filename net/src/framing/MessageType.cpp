/*
 * Turns message types into text for output and tells known values from unknown ones. Both public
 * functions rest on the same switch, so a type added there gets its name and counts as defined in
 * one step.
 */
#include <Halyard/Networking/MessageType.h>

namespace Halyard::Networking {

namespace {
// Returns a string literal, which stays valid for the whole run, or null for a value without a
// case. Such values do occur, because a received type byte is cast to the enum unchecked. Leaving
// out a default label lets compilers warn when an enumerator has no case.
const char* NameOf(MessageType type) {
    switch (type) {
        case MessageType::PeerInfo: return "PeerInfo";
        case MessageType::MobileException: return "MobileException";
        case MessageType::UpdateRequest: return "UpdateRequest";
        case MessageType::UpdateNotAvailable: return "UpdateNotAvailable";
        case MessageType::UpdateAvailable: return "UpdateAvailable";
        case MessageType::UserSettingsReload: return "UserSettingsReload";
        case MessageType::UserSettingsPropertyChange: return "UserSettingsPropertyChange";
        case MessageType::MobileSettingsReload: return "MobileSettingsReload";
        case MessageType::MobileSettingsPropertyChange: return "MobileSettingsPropertyChange";
        case MessageType::StreamerSettingsReload: return "StreamerSettingsReload";
        case MessageType::StreamerSettingsPropertyChange: return "StreamerSettingsPropertyChange";
        case MessageType::ForceKeyFrame: return "ForceKeyFrame";
        case MessageType::SwitchMonitor: return "SwitchMonitor";
        case MessageType::RequestVideos: return "RequestVideos";
        case MessageType::VideoList: return "VideoList";
        case MessageType::RequestThumbnails: return "RequestThumbnails";
        case MessageType::Thumbnail: return "Thumbnail";
        case MessageType::PlayVideo: return "PlayVideo";
        case MessageType::DownloadVideo: return "DownloadVideo";
        case MessageType::StopVideo: return "StopVideo";
        case MessageType::SeekVideo: return "SeekVideo";
        case MessageType::CancelDownload: return "CancelDownload";
        case MessageType::AudioTracks: return "AudioTracks";
        case MessageType::SetAudioTrack: return "SetAudioTrack";
    }
    return nullptr;
}
}  // namespace

// An unnamed value is printed as its number, so a type of 200 without a case becomes "200" and the
// result is never empty.
std::string ToString(MessageType type) {
    const char* name = NameOf(type);
    return name ? std::string(name) : std::to_string(static_cast<int>(type));
}

bool IsDefined(MessageType type) { return NameOf(type) != nullptr; }

}  // namespace Halyard::Networking
