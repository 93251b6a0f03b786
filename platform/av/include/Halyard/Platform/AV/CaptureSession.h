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

    uint64_t FramesGrabbed() const { return _counters->framesGrabbed.load(); }

private:
    // Shared with the threads of one run, so a session released while its last join is still
    // pending (a stop from the encoder's own thread) is never touched by them.
    struct Run {
        std::atomic<bool> running{true};
    };
    struct Counters {
        std::atomic<uint64_t> framesGrabbed{0};
    };
    static void GrabLoop(std::shared_ptr<Run> run, std::shared_ptr<Counters> counters,
                         std::shared_ptr<ScreenInput> input, std::shared_ptr<VideoDataOutput> output);
    static void RecordLoop(std::shared_ptr<Run> run, std::shared_ptr<DeviceInput> input,
                           std::shared_ptr<AudioDataOutput> output);

    mutable std::mutex _mutex;
    std::string _preset = SessionPresetMedium;
    std::vector<CaptureInputPtr> _inputs;
    std::vector<std::shared_ptr<CaptureOutput>> _outputs;
    std::shared_ptr<Run> _run;
    std::shared_ptr<Counters> _counters = std::make_shared<Counters>();
    std::vector<std::thread> _threads;
};

using CaptureSessionPtr = std::shared_ptr<CaptureSession>;

}  // namespace Halyard::Platform::AV
