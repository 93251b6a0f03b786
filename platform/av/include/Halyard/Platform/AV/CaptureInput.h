#pragma once
// Sources a capture session reads from: a screen input for one display, or an audio device input
// for one named capture device (a PulseAudio source).
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Platform/AV/DisplaySystem.h>
#include <Halyard/Platform/AV/SampleBuffer.h>

namespace Halyard::Platform::AV {

class CaptureInput : public Halyard::Core::IDisposable {
public:
    void Dispose() override {}
};
using CaptureInputPtr = std::shared_ptr<CaptureInput>;

class ScreenInput final : public CaptureInput {
public:
    explicit ScreenInput(DisplayID display) : _display(display) {}
    DisplayID Display() const { return _display; }
    // The shortest time between two frames (1 / frame rate).
    SampleTime MinFrameDuration() const { return _minFrameDuration; }
    void SetMinFrameDuration(SampleTime duration) { _minFrameDuration = duration; }
    // Read for every frame, so a change applies to the running capture at once.
    bool CapturesCursor() const { return _capturesCursor.load(); }
    void SetCapturesCursor(bool value) { _capturesCursor = value; }
    // Accepted for completeness; X offers no click highlighting, so it changes nothing.
    bool CapturesMouseClicks() const { return _capturesMouseClicks.load(); }
    void SetCapturesMouseClicks(bool value) { _capturesMouseClicks = value; }
    // A picture identical to the previous one is not delivered.
    bool RemovesDuplicateFrames() const { return _removesDuplicateFrames.load(); }
    void SetRemovesDuplicateFrames(bool value) { _removesDuplicateFrames = value; }

private:
    DisplayID _display;
    SampleTime _minFrameDuration{1, 60, true};
    std::atomic<bool> _capturesCursor{true};
    std::atomic<bool> _capturesMouseClicks{false};
    std::atomic<bool> _removesDuplicateFrames{false};
};

struct CaptureDevice {
    std::string UniqueID;
    std::string LocalizedName;  // the source's name, e.g. "stream_out.monitor"
    std::string Description;
    // The audio capture devices (PulseAudio sources); empty when the server is unreachable.
    static std::vector<CaptureDevice> AudioDevices();
};

class DeviceInput final : public CaptureInput {
public:
    // Null with an error text when the device cannot be used.
    static std::shared_ptr<DeviceInput> Create(const CaptureDevice& device, std::string* error);
    const CaptureDevice& Device() const { return _device; }

private:
    explicit DeviceInput(CaptureDevice device) : _device(std::move(device)) {}
    CaptureDevice _device;
};

}  // namespace Halyard::Platform::AV
