#pragma once
// The streamer's own audio devices, which a Mac installer puts in place as a virtual audio driver:
// the streaming output (its monitor is what system-audio capture records), the microphone playback
// output, and the headset-microphone input remapped from that output's monitor. Here they are
// PulseAudio modules, loaded when missing with the parameters the test scripts use, and unloaded
// again by whoever loaded them: a device that was there before stays.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Halyard::Platform::AV {

namespace detail {
class PulseConnection;
}

struct VirtualAudioDevice {
    std::string Name;  // the sink or source name the services look for
    bool IsSink;
    std::string Module;
    std::string Arguments;
};

class VirtualAudioDevices {
public:
    // In loading order: the remapped input needs the playback output's monitor.
    static const std::vector<VirtualAudioDevice>& Fixed();

    // Connects to $PULSE_SERVER (or the user's default). Throws IOException when unreachable.
    VirtualAudioDevices();
    ~VirtualAudioDevices();
    VirtualAudioDevices(const VirtualAudioDevices&) = delete;
    VirtualAudioDevices& operator=(const VirtualAudioDevices&) = delete;

    // Loads each fixed device that does not exist and returns the names it loaded; one that cannot
    // be loaded is logged and left out. The default output and input stay what they were.
    std::vector<std::string> EnsureLoaded();
    // Unloads what EnsureLoaded loaded, newest first. Idempotent.
    void Unload();
    std::vector<std::string> Loaded() const;

    // The program's own set: start-up ensures it, the ways out of the process release it. Neither
    // throws; an unreachable server is logged.
    static void EnsureForProcess();
    static void ReleaseForProcess();

private:
    struct LoadedModule {
        std::string Name;
        uint32_t Index;
    };
    bool Exists(const VirtualAudioDevice& device);

    mutable std::mutex _mutex;
    std::unique_ptr<detail::PulseConnection> _pulse;
    std::vector<LoadedModule> _loaded;
};

}  // namespace Halyard::Platform::AV
