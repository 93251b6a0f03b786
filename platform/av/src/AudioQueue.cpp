#include <Halyard/Platform/AV/AudioQueue.h>

#include <chrono>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/Threading.h>
#include <spdlog/spdlog.h>

namespace Halyard::Platform::AV {

int32_t AudioQueue::NewOutput(const AudioStreamBasicDescription& f, OutputCallback callback, void* userData,
                              std::shared_ptr<AudioQueue>* queue) {
    if (!queue) return AudioQueueInvalidParameterErr;
    *queue = nullptr;
    bool pcm16 = f.FormatID == AudioFormatLinearPCM && (f.FormatFlags & AudioFormatFlagIsSignedInteger) &&
                 !(f.FormatFlags & (AudioFormatFlagIsFloat | AudioFormatFlagIsBigEndian)) && f.BitsPerChannel == 16 &&
                 (f.ChannelsPerFrame == 1 || f.ChannelsPerFrame == 2) && f.BytesPerFrame == 2 * f.ChannelsPerFrame &&
                 f.SampleRate >= 8000 && f.SampleRate <= 192000;
    if (!pcm16 || !callback) return AudioQueueInvalidParameterErr;
    queue->reset(new AudioQueue(f, std::move(callback), userData));
    return 0;
}

AudioQueue::AudioQueue(const AudioStreamBasicDescription& format, OutputCallback callback, void* userData)
    : _format(format), _callback(std::move(callback)), _userData(userData) {}

AudioQueue::~AudioQueue() { Dispose(true); }

int32_t AudioQueue::SetCurrentDevice(const std::string& deviceUID) {
    std::lock_guard lock(_mutex);
    if (_disposed) return AudioQueueDisposedErr;
    _device = deviceUID;
    return 0;
}

std::string AudioQueue::CurrentDevice() const {
    std::lock_guard lock(_mutex);
    return _device;
}

int32_t AudioQueue::AllocateBuffer(uint32_t capacity, AudioQueueBuffer** buffer) {
    if (!buffer || capacity == 0 || capacity > (1u << 20)) return AudioQueueInvalidParameterErr;
    std::lock_guard lock(_mutex);
    if (_disposed) return AudioQueueDisposedErr;
    auto b = std::make_unique<AudioQueueBuffer>();
    b->AudioData.assign(capacity, 0);
    *buffer = b.get();
    _buffers.push_back(std::move(b));
    return 0;
}

int32_t AudioQueue::EnqueueBuffer(AudioQueueBuffer* buffer) {
    std::lock_guard lock(_mutex);
    if (_disposed) return AudioQueueDisposedErr;
    bool ours = false;
    for (auto& b : _buffers) ours |= b.get() == buffer;
    if (!ours || buffer->AudioDataByteSize > buffer->Capacity()) return AudioQueueInvalidBufferErr;
    _queued.push_back(buffer);
    _cv.notify_all();
    return 0;
}

int32_t AudioQueue::Start() {
    std::lock_guard lock(_mutex);
    if (_disposed) return AudioQueueDisposedErr;
    if (_running) return 0;
    if (_thread.joinable()) _thread.join();  // a stopped thread that ended by itself
    _running = true;
    _thread = std::thread([this] { Run(); });
    return 0;
}

int32_t AudioQueue::Stop(bool) {
    std::thread thread;
    {
        std::lock_guard lock(_mutex);
        _running = false;
        _queued.clear();
        thread = std::move(_thread);
    }
    _cv.notify_all();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            auto holder = std::make_shared<std::thread>(std::move(thread));
            Halyard::Core::ThreadPool::Post([holder] { holder->join(); });
        } else {
            thread.join();
        }
    }
    return 0;
}

int32_t AudioQueue::Dispose(bool immediate) {
    Stop(immediate);
    std::lock_guard lock(_mutex);
    _disposed = true;
    _buffers.clear();
    return 0;
}

void AudioQueue::Run() {
    Halyard::Core::SetCurrentThreadName("audio-queue");
    pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(_format.SampleRate),
                        static_cast<uint8_t>(_format.ChannelsPerFrame)};
    // A short server-side buffer keeps the delay near the three queue buffers.
    uint32_t bytesPer10ms = static_cast<uint32_t>(_format.SampleRate / 100) * _format.BytesPerFrame;
    // The queue consumes buffers at the device's pace by the monotonic clock, as a sound card
    // would; the server side gets room for a generous backlog because a null sink renders in large
    // blocks when it starts and would otherwise hold the writer back by up to its 2 s latency.
    // maxlength, tlength, prebuf, minreq, fragsize
    pa_buffer_attr attr{static_cast<uint32_t>(-1), bytesPer10ms * 300, bytesPer10ms, bytesPer10ms,
                        static_cast<uint32_t>(-1)};
    std::string device = CurrentDevice();
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "halyard", PA_STREAM_PLAYBACK, device.empty() ? nullptr : device.c_str(),
                                      "microphone", &spec, nullptr, &attr, &error);
    if (!stream && !device.empty())
        stream = pa_simple_new(nullptr, "halyard", PA_STREAM_PLAYBACK, nullptr, "microphone", &spec, nullptr, &attr, &error);
    if (!stream) {
        spdlog::error("audio queue: cannot open the playback stream: {}", pa_strerror(error));
        std::lock_guard lock(_mutex);
        _running = false;
        return;
    }
    std::vector<uint8_t> chunk;
    double bytesPerSecond = _format.SampleRate * _format.BytesPerFrame;
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        AudioQueueBuffer* buffer = nullptr;
        {
            std::unique_lock lock(_mutex);
            _cv.wait(lock, [this] { return !_running || !_queued.empty(); });
            if (!_running) break;
            buffer = _queued.front();
            _queued.pop_front();
            chunk.assign(buffer->AudioData.begin(), buffer->AudioData.begin() + buffer->AudioDataByteSize);
        }
        auto now = std::chrono::steady_clock::now();
        if (next > now) {
            std::unique_lock lock(_mutex);
            if (_cv.wait_until(lock, next, [this] { return !_running; })) break;
        } else if (now - next > std::chrono::milliseconds(100)) {
            next = now;  // starved for a while: restart the clock rather than rush
        }
        next += std::chrono::nanoseconds(static_cast<int64_t>(chunk.size() / bytesPerSecond * 1e9));
        if (!chunk.empty() && pa_simple_write(stream, chunk.data(), chunk.size(), &error) < 0) {
            spdlog::error("audio queue: playback failed: {}", pa_strerror(error));
            break;
        }
        _played++;
        {
            std::lock_guard lock(_mutex);
            if (!_running) break;
        }
        try {
            _callback(_userData, this, buffer);
        } catch (const std::exception& e) {
            spdlog::error("audio queue: output callback failed: {}", e.what());
        }
    }
    pa_simple_free(stream);
}

}  // namespace Halyard::Platform::AV
