/*
 * Switches the system's default speaker or microphone to a device found by name and later puts the
 * earlier default back. SetStreamingAudioDevice remembers the current default in a slot per device
 * type, and RestoreAudioDevice reads that slot, so the switch has to come before the restore. One
 * mutex guards the slots and the two target names; calls into the audio system are made outside
 * it.
 */
#include <Halyard/Mac/Streamer/AudioHelper.h>

#include <Halyard/Core/Exceptions.h>

namespace Halyard::Mac::Streamer {

using Platform::AV::AudioObjectID;

AudioHelper::AudioHelper() : AudioHelper(Platform::AV::IAudioSystem::Default()) {}

AudioHelper::AudioHelper(std::shared_ptr<Platform::AV::IAudioSystem> audio) : _audio(std::move(audio)) {}

// Maps a type to its slot in _saved. Both callers run it first, so an unknown value throws before
// a default device changes.
size_t AudioHelper::IndexOf(AudioDeviceType type) {
    auto index = static_cast<int32_t>(type);
    if (index < 0 || index > 1) throw Core::ArgumentOutOfRangeException("type");
    return static_cast<size_t>(index);
}

AudioObjectID AudioHelper::GetActiveAudioDevice(AudioDeviceType type) {
    AudioObjectID device = 0;
    if (_audio->GetDefaultDevice(type == AudioDeviceType::Speaker, &device) != 0) return 0;
    return device;
}

void AudioHelper::SetActiveAudioDevice(AudioDeviceType type, AudioObjectID device) {
    // Device 0 (no such device) is refused by the system and the default stays as it was.
    _audio->SetDefaultDevice(type == AudioDeviceType::Speaker, device);
}

// The match is exact and the first device with the name wins; 0 stands for a failed query, an
// empty list or no match.
AudioObjectID AudioHelper::GetNamedAudioDevice(const std::string& name) {
    std::vector<Platform::AV::AudioDeviceInfo> devices;
    if (_audio->GetDevices(&devices) != 0 || devices.empty()) return 0;
    for (auto& d : devices)
        if (d.Name == name) return d.ID;
    return 0;
}

void AudioHelper::SetStreamingAudioDevice(AudioDeviceType type) {
    size_t index = IndexOf(type);
    AudioObjectID current = GetActiveAudioDevice(type);
    // Read before the block below, since these getters lock the same mutex.
    std::string name = type == AudioDeviceType::Speaker ? TargetSpeakerDeviceName() : TargetMicrophoneDeviceName();
    {
        std::lock_guard lock(_mutex);
        _saved[index] = current;
    }
    SetActiveAudioDevice(type, GetNamedAudioDevice(name));
}

void AudioHelper::RestoreAudioDevice(AudioDeviceType type) {
    size_t index = IndexOf(type);
    AudioObjectID saved;
    {
        std::lock_guard lock(_mutex);
        saved = _saved[index];
    }
    SetActiveAudioDevice(type, saved);
}

// Acts on whichever device is the default at the time of the call, so a switch in between changes
// the target.
void AudioHelper::SetMuteState(AudioDeviceType type, bool muted) { _audio->SetMute(GetActiveAudioDevice(type), muted); }

std::string AudioHelper::TargetSpeakerDeviceName() const {
    std::lock_guard lock(_mutex);
    return _speakerName;
}
void AudioHelper::TargetSpeakerDeviceName(std::string name) {
    std::lock_guard lock(_mutex);
    _speakerName = std::move(name);
}
std::string AudioHelper::TargetMicrophoneDeviceName() const {
    std::lock_guard lock(_mutex);
    return _microphoneName;
}
void AudioHelper::TargetMicrophoneDeviceName(std::string name) {
    std::lock_guard lock(_mutex);
    _microphoneName = std::move(name);
}

}  // namespace Halyard::Mac::Streamer
