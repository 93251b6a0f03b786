/*
 * Loads a fixed table of PulseAudio devices into the server as modules and takes out again the
 * ones it loaded. EnsureLoaded walks the table in order, loads what the server does not know by
 * name and keeps each module index in _loaded, which Unload empties from the back. Each request
 * goes through PulseConnection::Run with a lambda that starts the operation, and the callback
 * calls Signal once the answer is in. _mutex guards the list within one object; a second,
 * process-wide mutex guards the single instance behind EnsureForProcess and ReleaseForProcess.
 */
#include <Halyard/Platform/AV/VirtualAudioDevices.h>

#include <spdlog/spdlog.h>

#include <algorithm>

#include <Halyard/Platform/AV/AudioSystem.h>

#include "PulseConnection.h"

namespace Halyard::Platform::AV {

namespace {

// A name stays empty when the query fails or the server reports none; an empty name in the earlier
// snapshot means there is nothing to restore.
struct Defaults {
    detail::PulseConnection* pulse;
    std::string sink, source;
};

bool ReadDefaults(detail::PulseConnection& pulse, Defaults& defaults) {
    return pulse.Run([&] {
        return pa_context_get_server_info(
            pulse.Context(),
            [](pa_context*, const pa_server_info* i, void* p) {
                auto* d = static_cast<Defaults*>(p);
                // The server info is valid only during the callback, so the names are copied out.
                // A failed query passes null for i, and Signal is still called below.
                if (i && i->default_sink_name) d->sink = i->default_sink_name;
                if (i && i->default_source_name) d->source = i->default_source_name;
                d->pulse->Signal();
            },
            &defaults);
    });
}

// The user pointer must be the PulseConnection itself, not a state struct as in the other
// callbacks.
void SignalOnSuccess(pa_context*, int, void* p) { static_cast<detail::PulseConnection*>(p)->Signal(); }

// Both process-wide functions take this lock before the object's own _mutex, so the two are always
// locked in the same order.
std::mutex& ProcessMutex() {
    static std::mutex m;
    return m;
}
// Never destroyed: the process ends with _Exit, and a release may come from any thread.
std::unique_ptr<VirtualAudioDevices>& ProcessDevices() {
    static auto* devices = new std::unique_ptr<VirtualAudioDevices>();
    return *devices;
}

}  // namespace

// The order matters: the remapped source has the monitor of the microphone playback sink as its
// master, so that sink must come before it.
const std::vector<VirtualAudioDevice>& VirtualAudioDevices::Fixed() {
    using std::string;
    static const std::vector<VirtualAudioDevice> devices = {
        {StreamingOutputDeviceName, true, "module-null-sink",
         "sink_name=" + string(StreamingOutputDeviceName) +
             " rate=48000 channels=2 sink_properties=device.description=StreamOut"},
        {MicrophonePlaybackDeviceName, true, "module-null-sink",
         "sink_name=" + string(MicrophonePlaybackDeviceName) +
             " rate=16000 channels=1 sink_properties=device.description=MicPlay"},
        {HeadsetMicrophoneDeviceName, false, "module-remap-source",
         "master=" + string(MicrophonePlaybackDeviceName) + ".monitor source_name=" + HeadsetMicrophoneDeviceName +
             " source_properties=device.description=HeadsetMic"},
    };
    return devices;
}

VirtualAudioDevices::VirtualAudioDevices()
    : _pulse(std::make_unique<detail::PulseConnection>("halyard-virtual-devices")) {}

// Modules stay in the server after the client that loaded them disconnects, so they are unloaded
// here while _pulse is still alive.
VirtualAudioDevices::~VirtualAudioDevices() { Unload(); }

// Looks among sinks or sources according to IsSink. A failed request also gives false, so
// EnsureLoaded then tries to load the device. It takes no lock itself because EnsureLoaded calls
// it with _mutex held.
bool VirtualAudioDevices::Exists(const VirtualAudioDevice& device) {
    struct Found {
        detail::PulseConnection* pulse;
        bool found = false;
    } state{_pulse.get()};
    // An unknown name ends the query with an error (eol < 0) and no entry.
    bool ok = _pulse->Run([&]() -> pa_operation* {
        if (device.IsSink)
            return pa_context_get_sink_info_by_name(
                _pulse->Context(), device.Name.c_str(),
                [](pa_context*, const pa_sink_info*, int eol, void* p) {
                    // A hit calls back twice, first with the entry (eol 0) and then with the end
                    // mark (eol > 0). Signal waits for the last call, because state lives on the
                    // caller's stack.
                    if (eol == 0) static_cast<Found*>(p)->found = true;
                    else static_cast<Found*>(p)->pulse->Signal();
                },
                &state);
        return pa_context_get_source_info_by_name(
            _pulse->Context(), device.Name.c_str(),
            [](pa_context*, const pa_source_info*, int eol, void* p) {
                if (eol == 0) static_cast<Found*>(p)->found = true;
                else static_cast<Found*>(p)->pulse->Signal();
            },
            &state);
    });
    return ok && state.found;
}

// Returns only the names loaded by this call. Devices that were already there are neither returned
// nor recorded, so Unload leaves them alone.
std::vector<std::string> VirtualAudioDevices::EnsureLoaded() {
    std::lock_guard lock(_mutex);
    Defaults before{_pulse.get(), {}, {}};
    ReadDefaults(*_pulse, before);
    std::vector<std::string> loaded;
    for (const auto& device : Fixed()) {
        if (Exists(device)) continue;
        struct Load {
            detail::PulseConnection* pulse;
            // This is also what PulseAudio reports for a failed load, so one test covers a refusal
            // and a missing answer.
            uint32_t index = PA_INVALID_INDEX;
        } state{_pulse.get()};
        bool ok = _pulse->Run([&] {
            return pa_context_load_module(
                _pulse->Context(), device.Module.c_str(), device.Arguments.c_str(),
                [](pa_context*, uint32_t index, void* p) {
                    auto* s = static_cast<Load*>(p);
                    s->index = index;
                    s->pulse->Signal();
                },
                &state);
        });
        // Another program may have loaded the same device a moment ago: then it is there all the same.
        if (!ok || state.index == PA_INVALID_INDEX) {
            if (!Exists(device))
                spdlog::error("audio device {} cannot be loaded ({} {})", device.Name, device.Module, device.Arguments);
            // Whoever loaded it, the module is not this object's to unload, so it is not recorded.
            continue;
        }
        // One this object loaded before and someone else unloaded since is replaced.
        std::erase_if(_loaded, [&](const LoadedModule& m) { return m.Name == device.Name; });
        _loaded.push_back({device.Name, state.index});
        loaded.emplace_back(device.Name);
        spdlog::info("audio device {} loaded (module {})", device.Name, state.index);
    }
    if (loaded.empty()) return loaded;
    // A new device can become the default when the server picks by priority: give the user's back.
    Defaults after{_pulse.get(), {}, {}};
    ReadDefaults(*_pulse, after);
    // If the default was "speakers" before and is a new sink now, "speakers" is set again; an
    // unchanged default costs no request.
    if (!before.sink.empty() && after.sink != before.sink)
        _pulse->Run([&] {
            return pa_context_set_default_sink(_pulse->Context(), before.sink.c_str(), SignalOnSuccess, _pulse.get());
        });
    if (!before.source.empty() && after.source != before.source)
        _pulse->Run([&] {
            return pa_context_set_default_source(_pulse->Context(), before.source.c_str(), SignalOnSuccess,
                                                 _pulse.get());
        });
    return loaded;
}

void VirtualAudioDevices::Unload() {
    std::lock_guard lock(_mutex);
    // Last loaded goes first, so the remapped source is gone before the sink whose monitor it
    // reads.
    while (!_loaded.empty()) {
        LoadedModule module = _loaded.back();
        // The entry is dropped before the request, so a failed unload is logged once, not retried,
        // and the loop still ends.
        _loaded.pop_back();
        bool ok = _pulse->Run(
            [&] { return pa_context_unload_module(_pulse->Context(), module.Index, SignalOnSuccess, _pulse.get()); });
        if (ok) spdlog::info("audio device {} unloaded", module.Name);
        else spdlog::warn("audio device {} could not be unloaded", module.Name);
    }
}

std::vector<std::string> VirtualAudioDevices::Loaded() const {
    std::lock_guard lock(_mutex);
    std::vector<std::string> names;
    for (const auto& m : _loaded) names.push_back(m.Name);
    return names;
}

// The first call creates the instance; later calls reuse it and load again whatever has vanished
// from the server. Standard exceptions end in the log, so the caller learns nothing of a failure.
void VirtualAudioDevices::EnsureForProcess() {
    std::lock_guard lock(ProcessMutex());
    try {
        auto& devices = ProcessDevices();
        if (!devices) devices = std::make_unique<VirtualAudioDevices>();
        devices->EnsureLoaded();
    } catch (const std::exception& e) {
        spdlog::error("the audio devices cannot be checked: {}", e.what());
    }
}

void VirtualAudioDevices::ReleaseForProcess() {
    std::lock_guard lock(ProcessMutex());
    try {
        // Without an earlier instance there is nothing to do. The instance itself stays, so a
        // later EnsureForProcess can load the devices again.
        if (auto& devices = ProcessDevices()) devices->Unload();
    } catch (const std::exception& e) {
        spdlog::error("the audio devices cannot be unloaded: {}", e.what());
    }
}

}  // namespace Halyard::Platform::AV
