#pragma once
// Destinations of a capture session: video frames or audio buffers handed to a sample-buffer
// delegate on a serial dispatch queue.
//
// Lifetime: SetSampleBufferDelegate(nullptr, ...) and Dispose() return only after a delivery that
// is running on the queue has finished, so a delegate may be freed right after either returns.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Platform/AV/DispatchQueue.h>
#include <Halyard/Platform/AV/SampleBuffer.h>

namespace Halyard::Platform::AV {

class CaptureOutput;

class ISampleBufferDelegate {
public:
    virtual ~ISampleBufferDelegate() = default;
    virtual void DidOutputSampleBuffer(CaptureOutput* output, const SampleBufferPtr& sample) = 0;
};

class CaptureOutput : public Halyard::Core::IDisposable {
public:
    ~CaptureOutput() override;
    void SetSampleBufferDelegate(ISampleBufferDelegate* delegate, std::shared_ptr<DispatchQueue> queue);
    void Dispose() override { SetSampleBufferDelegate(nullptr, nullptr); }

    // Posts the sample to the delegate's queue. With dropIfBusy a sample is dropped while the
    // previous one is still queued or running (late video frames are discarded).
    void Deliver(const SampleBufferPtr& sample, bool dropIfBusy);
    uint64_t Dropped() const;

private:
    struct Target {
        std::recursive_mutex mutex;  // held while the delegate runs; recursive for calls from inside it
        std::atomic<ISampleBufferDelegate*> delegate{nullptr};
        std::atomic<int> pending{0};
    };
    std::mutex _mutex;
    std::shared_ptr<Target> _target;
    std::shared_ptr<DispatchQueue> _queue;
    uint64_t _dropped = 0;
};

class VideoDataOutput final : public CaptureOutput {
public:
    uint32_t PixelFormat() const { return _pixelFormat; }
    // Only PixelFormat32BGRA is available; false for anything else.
    bool SetPixelFormat(uint32_t format);
    // The codec types the encoder of this machine offers in real time (RealTimeCodecs).
    std::vector<uint32_t> AvailableVideoCodecTypes() const;

private:
    uint32_t _pixelFormat = PixelFormat32BGRA;
};

struct AudioOutputSettings {
    uint32_t FormatID = 0x6C70636D;  // 'lpcm'
    int Channels = 2;
    double SampleRate = 48000.0;
    bool IsFloat = false;
    int BitDepth = 16;
    bool IsBigEndian = false;
    bool IsNonInterleaved = false;
};

class AudioDataOutput final : public CaptureOutput {
public:
    // Only little-endian interleaved 16-bit integer PCM is produced; false for anything else.
    bool SetAudioSettings(const AudioOutputSettings& settings);
    AudioOutputSettings AudioSettings() const { return _settings; }

private:
    AudioOutputSettings _settings;
};

}  // namespace Halyard::Platform::AV
