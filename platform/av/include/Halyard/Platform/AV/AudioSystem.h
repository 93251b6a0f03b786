#pragma once
// Audio devices: the list with names, the default output and input device, and mute. Backed by
// PulseAudio: every sink is an output device and every source (monitors included) an input device.
// Device identifiers are never 0 (0 means "no device", which every setter rejects).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Halyard::Platform::AV {

using AudioObjectID = uint32_t;

inline constexpr int32_t AudioNoErr = 0;
inline constexpr int32_t AudioBadObjectErr = 0x216F626A;    // '!obj'
inline constexpr int32_t AudioUnspecifiedErr = 0x77686174;  // 'what'

// The fixed device names this system uses; settings default to them.
inline constexpr const char* StreamingOutputDeviceName = "stream_out";
inline constexpr const char* StreamingCaptureDeviceName = "stream_out.monitor";
inline constexpr const char* HeadsetMicrophoneDeviceName = "hs_mic";
inline constexpr const char* MicrophonePlaybackDeviceName = "mic_play";

struct AudioDeviceInfo {
    AudioObjectID ID = 0;
    std::string Name;         // the server's device name, compared by callers
    std::string Description;  // the human-readable name
    bool IsOutput = false;
};

class IAudioSystem {
public:
    virtual ~IAudioSystem() = default;
    virtual int32_t GetDevices(std::vector<AudioDeviceInfo>* devices) = 0;
    virtual int32_t GetDefaultDevice(bool output, AudioObjectID* device) = 0;
    virtual int32_t SetDefaultDevice(bool output, AudioObjectID device) = 0;
    virtual int32_t SetMute(AudioObjectID device, bool muted) = 0;
    virtual int32_t GetMute(AudioObjectID device, bool* muted) = 0;

    static std::shared_ptr<IAudioSystem> Default();
    static void SetDefault(std::shared_ptr<IAudioSystem> system);
};

// PulseAudio at $PULSE_SERVER (or the user's default). Throws IOException when unreachable.
std::shared_ptr<IAudioSystem> CreatePulseAudioSystem();

// A scripted device set; records every change.
class FakeAudioSystem final : public IAudioSystem {
public:
    std::vector<AudioDeviceInfo> Devices;
    AudioObjectID DefaultOutput = 0, DefaultInput = 0;
    std::map<AudioObjectID, bool> Muted;
    std::vector<std::pair<bool, AudioObjectID>> DefaultChanges;  // (output, device) asked for

    int32_t GetDevices(std::vector<AudioDeviceInfo>* devices) override;
    int32_t GetDefaultDevice(bool output, AudioObjectID* device) override;
    int32_t SetDefaultDevice(bool output, AudioObjectID device) override;
    int32_t SetMute(AudioObjectID device, bool muted) override;
    int32_t GetMute(AudioObjectID device, bool* muted) override;

private:
    std::mutex _mutex;
};

}  // namespace Halyard::Platform::AV
