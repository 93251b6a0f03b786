#pragma once
// Moves the default output and input devices to the named streaming devices while a headset is
// connected, moves them back afterwards, and mutes the default device.
#include <array>
#include <memory>
#include <mutex>
#include <string>

#include <Halyard/Platform/AV/AudioSystem.h>
#include <Halyard/Streamer/Common/Helpers/IAudioHelper.h>

namespace Halyard::Mac::Streamer {

class AudioHelper final : public Halyard::Streamer::Common::Helpers::IAudioHelper {
public:
    using AudioDeviceType = Halyard::Streamer::Common::Enums::AudioDeviceType;

    AudioHelper();
    explicit AudioHelper(std::shared_ptr<Platform::AV::IAudioSystem> audio);

    void SetMuteState(AudioDeviceType type, bool muted) override;
    void SetStreamingAudioDevice(AudioDeviceType type) override;
    void RestoreAudioDevice(AudioDeviceType type) override;

    // Compared exactly (case-sensitive) with the devices' names.
    std::string TargetSpeakerDeviceName() const;
    void TargetSpeakerDeviceName(std::string name);
    std::string TargetMicrophoneDeviceName() const;
    void TargetMicrophoneDeviceName(std::string name);

    Platform::AV::AudioObjectID GetActiveAudioDevice(AudioDeviceType type);
    Platform::AV::AudioObjectID GetNamedAudioDevice(const std::string& name);

private:
    void SetActiveAudioDevice(AudioDeviceType type, Platform::AV::AudioObjectID device);
    static size_t IndexOf(AudioDeviceType type);

    std::shared_ptr<Platform::AV::IAudioSystem> _audio;
    mutable std::mutex _mutex;
    std::array<Platform::AV::AudioObjectID, 2> _saved{0, 0};
    std::string _speakerName = Platform::AV::StreamingOutputDeviceName;
    std::string _microphoneName = Platform::AV::HeadsetMicrophoneDeviceName;
};

}  // namespace Halyard::Mac::Streamer
