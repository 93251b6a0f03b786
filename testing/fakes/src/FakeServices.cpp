#include <Halyard/Testing/Fakes/FakeServices.h>

namespace Halyard::Testing::Fakes {

using Streamer::Common::Enums::AudioDeviceType;

namespace {
const char* Name(AudioDeviceType d) { return d == AudioDeviceType::Speaker ? "Speaker" : "Microphone"; }
}  // namespace

void FakeAudioHelper::SetMuteState(AudioDeviceType device, bool muted) {
    Log->Add(std::string("SetMuteState(") + Name(device) + "," + (muted ? "1" : "0") + ")");
}
void FakeAudioHelper::SetStreamingAudioDevice(AudioDeviceType device) {
    Log->Add(std::string("SetStreamingAudioDevice(") + Name(device) + ")");
}
void FakeAudioHelper::RestoreAudioDevice(AudioDeviceType device) {
    Log->Add(std::string("RestoreAudioDevice(") + Name(device) + ")");
}

void FakeMicrophoneHelper::StreamData(const uint8_t* data, int length) {
    // Rejected before the pointer arithmetic below, where a negative length would give a reversed
    // range. Zero is accepted and stores an empty sample.
    if (length < 0) throw std::invalid_argument("negative sample length");
    std::lock_guard lock(_mutex);
    // Copies the bytes, so the caller may reuse its buffer at once.
    _samples.emplace_back(data, data + length);
}

std::vector<std::vector<uint8_t>> FakeMicrophoneHelper::Samples() const {
    std::lock_guard lock(_mutex);
    return _samples;
}

size_t FakeMicrophoneHelper::SampleCount() const {
    std::lock_guard lock(_mutex);
    return _samples.size();
}

std::string FakeProtectedDataHelper::Protect(const std::string& keyName, const std::string& value,
                                             const std::vector<uint8_t>&) {
    ++ProtectCalls;
    std::lock_guard lock(_mutex);
    // Protecting the same name again overwrites the value. The value is stored as given, and the
    // byte-vector argument is ignored.
    _items[keyName] = value;
    return HandleFor(keyName);
}

std::optional<std::string> FakeProtectedDataHelper::Unprotect(const std::string& handle, const std::vector<uint8_t>&) {
    ++UnprotectCalls;
    if (ReadFails) throw std::runtime_error("secret store cannot be read");
    std::lock_guard lock(_mutex);
    if (handle.rfind("handle:", 0) != 0) return std::nullopt;
    auto it = _items.find(handle.substr(7));
    if (it == _items.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> FakeProtectedDataHelper::Stored(const std::string& keyName) const {
    std::lock_guard lock(_mutex);
    auto it = _items.find(keyName);
    if (it == _items.end()) return std::nullopt;
    return it->second;
}

void FakeProtectedDataHelper::Put(const std::string& keyName, const std::string& value) {
    std::lock_guard lock(_mutex);
    // Changes the map without touching ProtectCalls, so a test can prepare a secret without
    // disturbing the count.
    _items[keyName] = value;
}

void FakeProtectedDataHelper::Erase(const std::string& keyName) {
    std::lock_guard lock(_mutex);
    _items.erase(keyName);
}

Streamer::Common::Enums::MessageBoxResult FakeMessageBoxHelper::Show(
    const std::string& message, Streamer::Common::Enums::MessageBoxButton buttons,
    Streamer::Common::Enums::MessageBoxImage image, Streamer::Common::Enums::MessageBoxResult defaultResult,
    const std::string& caption) {
    Log->Add("Show(" + caption + "|" + message + "|" + std::to_string(static_cast<int>(buttons)) + "|" +
             std::to_string(static_cast<int>(image)) + "|" + std::to_string(static_cast<int>(defaultResult)) + ")");
    // The dialog never waits: the test's preset Answer is returned, whatever buttons or default
    // were asked for.
    return Answer;
}

}  // namespace Halyard::Testing::Fakes
