/*
 * Replaces audio, microphone, security, secret storage and message boxes with in-memory versions
 * that tests can steer and inspect. The audio, microphone and message box fakes write to a
 * CallLog, which they can share to show the order across services; the security and secret fakes
 * hold plain state instead. Tests choose outcomes through public members such as Answer,
 * EntropyBytes and ReadFails, and set them before the call they should affect.
 */
#pragma once
// Recording fakes of the platform services without observable members.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <Halyard/Streamer/Common/Helpers/IAudioHelper.h>
#include <Halyard/Streamer/Common/Helpers/IMessageBoxHelper.h>
#include <Halyard/Streamer/Common/Helpers/IMicrophoneHelper.h>
#include <Halyard/Streamer/Common/Helpers/IProtectedDataHelper.h>
#include <Halyard/Streamer/Common/Helpers/ISecurityHelper.h>
#include <Halyard/Testing/Fakes/CallLog.h>

namespace Halyard::Testing::Fakes {

// Records "SetStreamingAudioDevice(Speaker)", "RestoreAudioDevice(Microphone)", "SetMuteState(Speaker,1)".
class FakeAudioHelper : public Streamer::Common::Helpers::IAudioHelper {
public:
    explicit FakeAudioHelper(CallLogPtr log = CallLog::Make()) : Log(std::move(log)) {}
    void SetMuteState(Streamer::Common::Enums::AudioDeviceType device, bool muted) override;
    void SetStreamingAudioDevice(Streamer::Common::Enums::AudioDeviceType device) override;
    void RestoreAudioDevice(Streamer::Common::Enums::AudioDeviceType device) override;
    CallLogPtr Log;
};

// Records "StartStream" and "StopStream"; keeps every streamed sample in order.
class FakeMicrophoneHelper : public Streamer::Common::Helpers::IMicrophoneHelper {
public:
    explicit FakeMicrophoneHelper(CallLogPtr log = CallLog::Make()) : Log(std::move(log)) {}
    void StartStream() override { Log->Add("StartStream"); }
    void StopStream() override { Log->Add("StopStream"); }
    void StreamData(const uint8_t* data, int length) override;

    // Returns a copy, so samples that arrive later do not change what the caller holds.
    std::vector<std::vector<uint8_t>> Samples() const;
    size_t SampleCount() const;
    CallLogPtr Log;

private:
    // Mutable so that the const readers Samples and SampleCount can lock it.
    mutable std::mutex _mutex;
    std::vector<std::vector<uint8_t>> _samples;
};

class FakeSecurityHelper : public Streamer::Common::Helpers::ISecurityHelper {
public:
    // With the defaults, two instances report the same id and entropy and so look like one
    // machine; pass other values to play a different one.
    explicit FakeSecurityHelper(std::string computerId = "fake-computer-0001",
                                std::vector<uint8_t> entropy = {1, 2, 3, 4})
        : Id(std::move(computerId)), EntropyBytes(std::move(entropy)) {}
    std::vector<uint8_t> Entropy() const override { return EntropyBytes; }
    std::string ComputerID() const override { return Id; }
    // Read afresh by ComputerID, so a change made during a test shows in the next call.
    std::string Id;
    std::vector<uint8_t> EntropyBytes;
};

// A secret store in memory: handle = "handle:" + key name. ReadFails makes Unprotect throw (a
// locked or absent secret service); Protect counts its calls.
class FakeProtectedDataHelper : public Streamer::Common::Helpers::IProtectedDataHelper {
public:
    std::string Protect(const std::string& keyName, const std::string& value,
                        const std::vector<uint8_t>& entropy) override;
    std::optional<std::string> Unprotect(const std::string& handle, const std::vector<uint8_t>& entropy) override;

    // Takes the key name, not the handle that Unprotect expects.
    std::optional<std::string> Stored(const std::string& keyName) const;
    void Put(const std::string& keyName, const std::string& value);
    void Erase(const std::string& keyName);
    // Static, so a test can work out a handle without calling Protect first: "token" gives
    // "handle:token".
    static std::string HandleFor(const std::string& keyName) { return "handle:" + keyName; }

    // Atomic, like the counters below, so a test can switch it or read them while another thread
    // uses the store.
    std::atomic<bool> ReadFails{false};
    std::atomic<int> ProtectCalls{0};
    std::atomic<int> UnprotectCalls{0};

private:
    mutable std::mutex _mutex;
    std::map<std::string, std::string> _items;
};

// Answers every alert with Answer and records "Show(caption|message|buttons|image|default)".
class FakeMessageBoxHelper : public Streamer::Common::Helpers::IMessageBoxHelper {
public:
    explicit FakeMessageBoxHelper(CallLogPtr log = CallLog::Make()) : Log(std::move(log)) {}
    Streamer::Common::Enums::MessageBoxResult Show(const std::string& message,
                                                   Streamer::Common::Enums::MessageBoxButton buttons,
                                                   Streamer::Common::Enums::MessageBoxImage image,
                                                   Streamer::Common::Enums::MessageBoxResult defaultResult,
                                                   const std::string& caption) override;
    // Starts as OK and is not tied to the defaultResult passed to Show. It has no lock, so set it
    // before the alert can appear.
    Streamer::Common::Enums::MessageBoxResult Answer = Streamer::Common::Enums::MessageBoxResult::OK;
    CallLogPtr Log;
};

}  // namespace Halyard::Testing::Fakes
