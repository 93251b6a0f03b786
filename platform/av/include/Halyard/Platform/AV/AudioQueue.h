#pragma once
// An audio output queue: the owner allocates buffers, fills and enqueues them; the queue plays them
// in order on a thread of its own and hands each played buffer back through the output callback to
// be refilled. Backed by a PulseAudio playback stream on the current device (a sink name) that holds
// only a few buffers' worth, so buffers come back at the device's pace and the delay stays short.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Halyard::Platform::AV {

inline constexpr uint32_t AudioFormatLinearPCM = 0x6C70636D;  // 'lpcm'
inline constexpr uint32_t AudioFormatFlagIsSignedInteger = 4;
inline constexpr uint32_t AudioFormatFlagIsPacked = 8;
inline constexpr uint32_t AudioFormatFlagIsFloat = 1;
inline constexpr uint32_t AudioFormatFlagIsBigEndian = 2;
inline constexpr int32_t AudioQueueInvalidBufferErr = -66687;
inline constexpr int32_t AudioQueueInvalidParameterErr = -66695;
inline constexpr int32_t AudioQueueDisposedErr = -66686;

struct AudioStreamBasicDescription {
    double SampleRate = 0;
    uint32_t FormatID = 0;
    uint32_t FormatFlags = 0;
    uint32_t BytesPerPacket = 0;
    uint32_t FramesPerPacket = 0;
    uint32_t BytesPerFrame = 0;
    uint32_t ChannelsPerFrame = 0;
    uint32_t BitsPerChannel = 0;
    uint32_t Reserved = 0;
};

struct AudioQueueBuffer {
    std::vector<uint8_t> AudioData;  // capacity fixed at allocation
    uint32_t AudioDataByteSize = 0;
    uint32_t Capacity() const { return static_cast<uint32_t>(AudioData.size()); }
};

class AudioQueue {
public:
    using OutputCallback = std::function<void(void* userData, AudioQueue* queue, AudioQueueBuffer* buffer)>;

    // Only signed 16-bit little-endian packed PCM, 1 or 2 channels, is accepted.
    static int32_t NewOutput(const AudioStreamBasicDescription& format, OutputCallback callback, void* userData,
                             std::shared_ptr<AudioQueue>* queue);
    ~AudioQueue();

    // The device to play on (a sink name); the default device when empty or unknown.
    int32_t SetCurrentDevice(const std::string& deviceUID);
    std::string CurrentDevice() const;
    int32_t AllocateBuffer(uint32_t capacity, AudioQueueBuffer** buffer);
    int32_t EnqueueBuffer(AudioQueueBuffer* buffer);
    int32_t Start();
    // Immediate: what is queued is dropped and the playing thread is stopped before returning.
    int32_t Stop(bool immediate);
    int32_t Dispose(bool immediate);

    uint64_t BuffersPlayed() const { return _played.load(); }

    // Sound the server holds ahead of the device. A large buffer would also make a device whose
    // latency follows its clients (a null sink) take sound in long blocks.
    static constexpr int ServerBufferMilliseconds = 40;

private:
    AudioQueue(const AudioStreamBasicDescription& format, OutputCallback callback, void* userData);
    void Run();

    AudioStreamBasicDescription _format;
    OutputCallback _callback;
    void* _userData;
    mutable std::mutex _mutex;
    std::condition_variable _cv;
    std::string _device;
    std::vector<std::unique_ptr<AudioQueueBuffer>> _buffers;
    std::deque<AudioQueueBuffer*> _queued;
    bool _running = false;
    bool _disposed = false;
    std::thread _thread;
    std::atomic<uint64_t> _played{0};
};

using AudioQueuePtr = std::shared_ptr<AudioQueue>;

}  // namespace Halyard::Platform::AV
