#pragma once
// A capture session connects inputs to outputs: the first screen input feeds the first video data
// output, the first audio device input the first audio data output. While running, a grab thread
// per screen input takes a picture of the display at most once per MinFrameDuration (stamped with
// the monotonic clock in nanoseconds), and a record thread per audio input reads 48 kHz stereo
// 16-bit PCM from the device in 10 ms buffers. StopRunning returns after both threads ended.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Platform/AV/CaptureInput.h>
#include <Halyard/Platform/AV/CaptureOutput.h>
#include <Halyard/Platform/AV/DisplaySystem.h>
#include <Halyard/Platform/AV/ScreenSource.h>

namespace Halyard::Platform::AV {

inline constexpr const char* SessionPresetMedium = "medium";

class CaptureSession final : public Halyard::Core::IDisposable {
public:
    CaptureSession();
    ~CaptureSession() override;
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    void SetSessionPreset(std::string preset);
    std::string SessionPreset() const;

    bool CanAddInput(const CaptureInputPtr& input) const;
    void AddInput(CaptureInputPtr input);
    void RemoveInput(const CaptureInputPtr& input);
    bool CanAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
    void AddOutput(std::shared_ptr<CaptureOutput> output);
    void RemoveOutput(const std::shared_ptr<CaptureOutput>& output);

    void StartRunning();
    void StopRunning();
    bool IsRunning() const;
    void Dispose() override;

    uint64_t FramesGrabbed() const { return _framesGrabbed.load(); }

private:
    void GrabLoop(std::shared_ptr<ScreenInput> input, std::shared_ptr<VideoDataOutput> output);
    void RecordLoop(std::shared_ptr<DeviceInput> input, std::shared_ptr<AudioDataOutput> output);

    mutable std::mutex _mutex;
    std::string _preset = SessionPresetMedium;
    std::vector<CaptureInputPtr> _inputs;
    std::vector<std::shared_ptr<CaptureOutput>> _outputs;
    std::atomic<bool> _running{false};
    std::vector<std::thread> _threads;
    std::atomic<uint64_t> _framesGrabbed{0};
};

using CaptureSessionPtr = std::shared_ptr<CaptureSession>;

}  // namespace Halyard::Platform::AV
