#include <Halyard/Platform/AV/AudioSystem.h>

#include "PulseConnection.h"

namespace Halyard::Platform::AV {

namespace {

std::mutex& DefaultMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<IAudioSystem>& DefaultSlot() {
    static std::shared_ptr<IAudioSystem> slot;
    return slot;
}

// Sinks and sources have separate index spaces; odd identifiers are sinks, even ones sources.
AudioObjectID SinkID(uint32_t index) { return index * 2 + 1; }
// Index 3 gives 7 for a sink and 8 for a source. The lowest ids are 1 and 2, which leaves 0 free
// to mean no device.
AudioObjectID SourceID(uint32_t index) { return index * 2 + 2; }
bool IsSink(AudioObjectID id) { return id % 2 == 1; }
// Undoes both formulas: 7 and 8 each give back 3. An id of 0 has no index, so the methods reject
// it before calling this.
uint32_t IndexOf(AudioObjectID id) { return IsSink(id) ? (id - 1) / 2 : (id - 2) / 2; }

// The callbacks are captureless lambdas or plain functions, as the C API needs function pointers,
// so what they use comes through the void* argument in structs like this one.
struct ListState {
    detail::PulseConnection* pulse;
    std::vector<AudioDeviceInfo>* devices;
};

struct DefaultsState {
    detail::PulseConnection* pulse;
    std::string sink, source;
};

struct SuccessState {
    detail::PulseConnection* pulse;
    bool ok = false;
};

// Shared by the calls that change something. The result is stored before Signal, so it is there
// when the waiting thread goes on.
void OnSuccess(pa_context*, int success, void* p) {
    auto* s = static_cast<SuccessState*>(p);
    s->ok = success != 0;
    s->pulse->Signal();
}

class PulseAudioSystem final : public IAudioSystem {
public:
    PulseAudioSystem() : _pulse("halyard-devices") {}

    int32_t GetDevices(std::vector<AudioDeviceInfo>* devices) override {
        std::lock_guard lock(_mutex);
        devices->clear();
        ListState state{&_pulse, devices};
        bool ok = _pulse.Run([&] {
            return pa_context_get_sink_info_list(
                _pulse.Context(),
                [](pa_context*, const pa_sink_info* i, int eol, void* p) {
                    auto* s = static_cast<ListState*>(p);
                    if (eol) return s->pulse->Signal();
                    s->devices->push_back(
                        {SinkID(i->index), i->name ? i->name : "", i->description ? i->description : "", true});
                },
                &state);
        });
        ok = ok && _pulse.Run([&] {
            return pa_context_get_source_info_list(
                _pulse.Context(),
                [](pa_context*, const pa_source_info* i, int eol, void* p) {
                    auto* s = static_cast<ListState*>(p);
                    if (eol) return s->pulse->Signal();
                    s->devices->push_back(
                        {SourceID(i->index), i->name ? i->name : "", i->description ? i->description : "", false});
                },
                &state);
        });
        return ok ? AudioNoErr : AudioUnspecifiedErr;
    }

    // The server reports defaults by name, so the name is matched against the device list to find
    // the id. The output is 0 unless a match is found.
    int32_t GetDefaultDevice(bool output, AudioObjectID* device) override {
        *device = 0;
        DefaultsState defaults{&_pulse, {}, {}};
        {
            // This scope must end before GetDevices is called, because that locks the same
            // non-recursive mutex.
            std::lock_guard lock(_mutex);
            bool ok = _pulse.Run([&] {
                return pa_context_get_server_info(
                    _pulse.Context(),
                    [](pa_context*, const pa_server_info* i, void* p) {
                        auto* s = static_cast<DefaultsState*>(p);
                        // The names are copied here because the server info is valid only during
                        // the callback. A missing name stays empty.
                        if (i && i->default_sink_name) s->sink = i->default_sink_name;
                        if (i && i->default_source_name) s->source = i->default_source_name;
                        s->pulse->Signal();
                    },
                    &defaults);
            });
            if (!ok) return AudioUnspecifiedErr;
        }
        std::vector<AudioDeviceInfo> devices;
        if (int32_t status = GetDevices(&devices)) return status;
        const std::string& name = output ? defaults.sink : defaults.source;
        for (auto& d : devices)
            if (d.IsOutput == output && d.Name == name) {
                *device = d.ID;
                return AudioNoErr;
            }
        return AudioBadObjectErr;
    }

    int32_t SetDefaultDevice(bool output, AudioObjectID device) override {
        std::string name;
        // PulseAudio takes defaults by name, so the id is resolved first. NameOf locks _mutex
        // through GetDevices, which is why the lock below comes after it.
        if (!NameOf(device, output, &name)) return AudioBadObjectErr;
        std::lock_guard lock(_mutex);
        SuccessState state{&_pulse};
        bool ok = _pulse.Run([&] {
            return output ? pa_context_set_default_sink(_pulse.Context(), name.c_str(), OnSuccess, &state)
                          : pa_context_set_default_source(_pulse.Context(), name.c_str(), OnSuccess, &state);
        });
        // Both must hold: ok covers running the operation, state.ok the server's answer. A device
        // that vanished after the lookup shows up here as a failure.
        return ok && state.ok ? AudioNoErr : AudioUnspecifiedErr;
    }

    int32_t SetMute(AudioObjectID device, bool muted) override {
        if (device == 0) return AudioBadObjectErr;
        std::lock_guard lock(_mutex);
        SuccessState state{&_pulse};
        bool ok = _pulse.Run([&] {
            // The parity of the id picks the sink or the source call, so no device list is
            // fetched.
            return IsSink(device)
                       ? pa_context_set_sink_mute_by_index(_pulse.Context(), IndexOf(device), muted, OnSuccess, &state)
                       : pa_context_set_source_mute_by_index(_pulse.Context(), IndexOf(device), muted, OnSuccess,
                                                             &state);
        });
        return ok && state.ok ? AudioNoErr : AudioBadObjectErr;
    }

    int32_t GetMute(AudioObjectID device, bool* muted) override {
        if (device == 0) return AudioBadObjectErr;
        struct MuteState {
            detail::PulseConnection* pulse;
            // found tells an unmuted device from a reply with no entry, since muted is false in
            // both cases.
            bool found = false, muted = false;
        } state{&_pulse};
        std::lock_guard lock(_mutex);
        bool ok = _pulse.Run([&]() -> pa_operation* {
            if (IsSink(device))
                return pa_context_get_sink_info_by_index(
                    _pulse.Context(), IndexOf(device),
                    [](pa_context*, const pa_sink_info* i, int eol, void* p) {
                        auto* s = static_cast<MuteState*>(p);
                        if (eol) return s->pulse->Signal();
                        s->found = true;
                        s->muted = i->mute != 0;
                    },
                    &state);
            return pa_context_get_source_info_by_index(
                _pulse.Context(), IndexOf(device),
                [](pa_context*, const pa_source_info* i, int eol, void* p) {
                    auto* s = static_cast<MuteState*>(p);
                    if (eol) return s->pulse->Signal();
                    s->found = true;
                    s->muted = i->mute != 0;
                },
                &state);
        });
        // The caller's value is written just on success and stays as it was on an error.
        if (!ok || !state.found) return AudioBadObjectErr;
        *muted = state.muted;
        return AudioNoErr;
    }

private:
    // Succeeds when both id and direction match, so a source id cannot be made the default output.
    // Must be called without _mutex held.
    bool NameOf(AudioObjectID device, bool output, std::string* name) {
        if (device == 0) return false;
        std::vector<AudioDeviceInfo> devices;
        if (GetDevices(&devices)) return false;
        for (auto& d : devices)
            if (d.ID == device && d.IsOutput == output) {
                *name = d.Name;
                return true;
            }
        return false;
    }

    // Not recursive: a method that calls GetDevices or NameOf has to do so while it does not hold
    // this.
    std::mutex _mutex;
    detail::PulseConnection _pulse;
};

}  // namespace

std::shared_ptr<IAudioSystem> CreatePulseAudioSystem() { return std::make_shared<PulseAudioSystem>(); }

std::shared_ptr<IAudioSystem> IAudioSystem::Default() {
    std::lock_guard lock(DefaultMutex());
    // Created under the lock, so threads racing on first use get the same instance.
    if (!DefaultSlot()) DefaultSlot() = CreatePulseAudioSystem();
    return DefaultSlot();
}

// Null resets the slot, and the next Default() makes a new PulseAudio system.
void IAudioSystem::SetDefault(std::shared_ptr<IAudioSystem> system) {
    std::lock_guard lock(DefaultMutex());
    DefaultSlot() = std::move(system);
}

int32_t FakeAudioSystem::GetDevices(std::vector<AudioDeviceInfo>* devices) {
    std::lock_guard lock(_mutex);
    *devices = Devices;
    return AudioNoErr;
}

int32_t FakeAudioSystem::GetDefaultDevice(bool output, AudioObjectID* device) {
    std::lock_guard lock(_mutex);
    *device = output ? DefaultOutput : DefaultInput;
    // A default of 0 means none is set and is reported as a bad object, with 0 still written to
    // the output.
    return *device ? AudioNoErr : AudioBadObjectErr;
}

int32_t FakeAudioSystem::SetDefaultDevice(bool output, AudioObjectID device) {
    std::lock_guard lock(_mutex);
    // Recorded before the check, so requests for unknown devices also appear in DefaultChanges.
    DefaultChanges.emplace_back(output, device);
    for (auto& d : Devices)
        if (d.ID == device && d.IsOutput == output) {
            (output ? DefaultOutput : DefaultInput) = device;
            return AudioNoErr;
        }
    return AudioBadObjectErr;
}

int32_t FakeAudioSystem::SetMute(AudioObjectID device, bool muted) {
    std::lock_guard lock(_mutex);
    if (device == 0) return AudioBadObjectErr;
    // Accepts any nonzero id, listed in Devices or not.
    Muted[device] = muted;
    return AudioNoErr;
}

int32_t FakeAudioSystem::GetMute(AudioObjectID device, bool* muted) {
    std::lock_guard lock(_mutex);
    auto it = Muted.find(device);
    *muted = it != Muted.end() && it->second;
    return AudioNoErr;
}

}  // namespace Halyard::Platform::AV
