#pragma once
#include <Halyard/Streamer/Common/Enums/AudioDeviceType.h>

namespace Halyard::Streamer::Common::Helpers {

class IAudioHelper {
public:
    virtual ~IAudioHelper() = default;
    // Mutes or unmutes the current default device of that kind.
    virtual void SetMuteState(Enums::AudioDeviceType device, bool muted) = 0;
    // Remembers the current default device of that kind and makes the streaming device the default.
    virtual void SetStreamingAudioDevice(Enums::AudioDeviceType device) = 0;
    // Makes the remembered device the default again.
    virtual void RestoreAudioDevice(Enums::AudioDeviceType device) = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
