#pragma once
#include <cstdint>
#include <string>

namespace Halyard::Networking {

// The type byte of a messaging frame. Receivers ignore values without a member.
enum class MessageType : uint8_t {
    PeerInfo = 1,
    MobileException = 3,
    UpdateRequest = 4,
    UpdateNotAvailable = 5,
    UpdateAvailable = 6,
    UserSettingsReload = 11,
    UserSettingsPropertyChange = 12,
    MobileSettingsReload = 13,
    MobileSettingsPropertyChange = 14,
    StreamerSettingsReload = 15,
    StreamerSettingsPropertyChange = 16,
    ForceKeyFrame = 24,
    SwitchMonitor = 25,
    RequestVideos = 50,
    VideoList = 51,
    RequestThumbnails = 52,
    Thumbnail = 53,
    PlayVideo = 54,
    DownloadVideo = 55,
    StopVideo = 56,
    SeekVideo = 58,
    CancelDownload = 59,
    AudioTracks = 60,
    SetAudioTrack = 61,
};

// The member's name, or the number for a value without a member.
std::string ToString(MessageType type);
// True for the values that have a member.
bool IsDefined(MessageType type);

}  // namespace Halyard::Networking
