#include <Halyard/Platform/AV/AudioQueue.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <pulse/pulseaudio.h>

#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/Threading.h>
#include <spdlog/spdlog.h>

namespace Halyard::Platform::AV {

int32_t AudioQueue::NewOutput(const AudioStreamBasicDescription& f, OutputCallback callback, void* userData,
                              std::shared_ptr<AudioQueue>* queue) {
    if (!queue) return AudioQueueInvalidParameterErr;
    *queue = nullptr;
    // Run opens the stream as PA_SAMPLE_S16LE and computes sizes from BytesPerFrame, so the format
    // must match exactly: stereo needs 4 bytes per frame, mono 2.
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

// The queue keeps ownership; the returned pointer stays valid until Dispose, even as _buffers
// grows, because each buffer is its own heap object. Capacity must be 1 byte to 1 MiB.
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
    // The pointer is compared with the queue's own buffers before it is dereferenced, so null or a
    // foreign pointer yields an error.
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
    // Joining under the mutex cannot deadlock here: a thread that ends by itself clears _running
    // in its last locked section.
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
        // The thread is moved out so the join happens without the mutex, which Run needs to notice
        // the stop.
        thread = std::move(_thread);
    }
    _cv.notify_all();
    if (thread.joinable()) {
        // A stop from the output callback runs on the playback thread, which cannot join itself,
        // so a pool thread does it. Any other caller waits for a callback in progress and must not
        // hold a lock that callback needs.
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
    // The thread is stopped before the buffers are freed, since it passes their pointers to the
    // callback.
    Stop(immediate);
    std::lock_guard lock(_mutex);
    _disposed = true;
    _buffers.clear();
    return 0;
}

namespace {

// One playback stream on a main loop of its own, driven by the queue's thread with short polls so
// that a stop is seen promptly even while the server holds the writer back.
class PlaybackStream {
public:
    ~PlaybackStream() { Close(); }

    bool Open(const std::string& device, const pa_sample_spec& spec, const pa_buffer_attr& attr,
              const std::function<bool()>& running) {
        _loop = pa_mainloop_new();
        if (!_loop) return false;
        _context = pa_context_new(pa_mainloop_get_api(_loop), "halyard");
        if (!_context || pa_context_connect(_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        if (!WaitFor([this] { return pa_context_get_state(_context) == PA_CONTEXT_READY; },
                     [this] { return PA_CONTEXT_IS_GOOD(pa_context_get_state(_context)); }, running))
            return false;
        if (!device.empty() && Connect(device.c_str(), spec, attr, running)) return true;
        if (!device.empty() && !running()) return false;
        if (!device.empty())
            spdlog::warn("audio queue: device {} cannot be used; playing on the default device", device);
        return Connect(nullptr, spec, attr, running);
    }

    // Hands the bytes over as the server makes room for them.
    bool Write(const uint8_t* data, size_t size, const std::function<bool()>& running) {
        while (size > 0) {
            size_t room = 0;
            if (!WaitFor([&] { return (room = pa_stream_writable_size(_stream)) > 0; },
                         [this] { return PA_STREAM_IS_GOOD(pa_stream_get_state(_stream)); }, running))
                return false;
            // The library's error value is the largest size_t, which passes the test for room
            // above and would otherwise count as unlimited space.
            if (room == static_cast<size_t>(-1)) return false;
            // With 1920 bytes to write and room for 1200, the first pass sends 1200 and the next
            // waits for room for the other 720.
            size_t part = std::min(room, size);
            if (pa_stream_write(_stream, data, part, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
            data += part;
            size -= part;
        }
        return Pump();  // send it now rather than at the next wait
    }

    // Serves the connection without waiting.
    bool Pump() { return Iterate(0); }

    const char* Error() const { return _context ? pa_strerror(pa_context_errno(_context)) : "no main loop"; }

private:
    bool Connect(const char* device, const pa_sample_spec& spec, const pa_buffer_attr& attr,
                 const std::function<bool()>& running) {
        // A stream is left here when the named device failed; it cannot be connected again, so it
        // is released first.
        if (_stream) {
            pa_stream_disconnect(_stream);
            pa_stream_unref(_stream);
            _stream = nullptr;
        }
        _stream = pa_stream_new(_context, "microphone", &spec, nullptr);
        if (!_stream) return false;
        // The server keeps only the small buffer asked for and sets the device latency from it, so
        // the device takes the sound as it is written instead of in long blocks.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_playback(_stream, device, &attr, flags, nullptr, nullptr) < 0) return false;
        return WaitFor([this] { return pa_stream_get_state(_stream) == PA_STREAM_READY; },
                       [this] { return PA_STREAM_IS_GOOD(pa_stream_get_state(_stream)); }, running);
    }

    // Returns false for a failed connection as well as for a stop, so callers ask running() before
    // logging. Each turn polls for at most 20 ms, which bounds how late a stop is seen.
    bool WaitFor(const std::function<bool()>& done, const std::function<bool()>& good,
                 const std::function<bool()>& running) {
        for (;;) {
            if (!good()) return false;
            if (done()) return true;
            if (!running()) return false;
            if (!Iterate(20000)) return false;
        }
    }

    bool Iterate(int timeoutUs) {
        if (pa_mainloop_prepare(_loop, timeoutUs) < 0) return false;
        if (pa_mainloop_poll(_loop) < 0) return false;
        return pa_mainloop_dispatch(_loop) >= 0;
    }

    // Releases in reverse order of creation, as the stream uses the context and the context uses
    // the loop. The null checks cover an Open that failed halfway.
    void Close() {
        if (_stream) {
            pa_stream_disconnect(_stream);
            pa_stream_unref(_stream);
        }
        if (_context) {
            pa_context_disconnect(_context);
            pa_context_unref(_context);
        }
        if (_loop) pa_mainloop_free(_loop);
        _stream = nullptr;
        _context = nullptr;
        _loop = nullptr;
    }

    pa_mainloop* _loop = nullptr;
    pa_context* _context = nullptr;
    pa_stream* _stream = nullptr;
};

}  // namespace

void AudioQueue::Run() {
    Halyard::Core::SetCurrentThreadName("audio-queue");
    pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(_format.SampleRate),
                        static_cast<uint8_t>(_format.ChannelsPerFrame)};
    // The queue is paced by the server taking the sound: it holds a few buffers' worth, like the
    // buffers a sound card has enqueued, and the thread waits for room before each write.
    uint32_t bytesPer10ms = static_cast<uint32_t>(_format.SampleRate / 100) * _format.BytesPerFrame;
    uint32_t serverBytes =
        static_cast<uint32_t>(_format.SampleRate * ServerBufferMilliseconds / 1000) * _format.BytesPerFrame;
    // maxlength, tlength, prebuf, minreq, fragsize
    pa_buffer_attr attr{static_cast<uint32_t>(-1), serverBytes, static_cast<uint32_t>(-1), bytesPer10ms,
                        static_cast<uint32_t>(-1)};
    auto running = [this] {
        std::lock_guard lock(_mutex);
        return _running;
    };
    PlaybackStream stream;
    if (!stream.Open(CurrentDevice(), spec, attr, running)) {
        if (running()) spdlog::error("audio queue: cannot open the playback stream: {}", stream.Error());
        std::lock_guard lock(_mutex);
        _running = false;
        return;
    }
    std::vector<uint8_t> chunk;
    for (;;) {
        AudioQueueBuffer* buffer = nullptr;
        {
            std::unique_lock lock(_mutex);
            // The connection is served while the owner has nothing queued.
            while (_running && _queued.empty())
                if (!_cv.wait_for(lock, std::chrono::milliseconds(20),
                                  [this] { return !_running || !_queued.empty(); })) {
                    lock.unlock();
                    stream.Pump();
                    lock.lock();
                }
            if (!_running) break;
            buffer = _queued.front();
            _queued.pop_front();
            chunk.assign(buffer->AudioData.begin(), buffer->AudioData.begin() + buffer->AudioDataByteSize);
        }
        if (!stream.Write(chunk.data(), chunk.size(), running)) {
            if (running()) spdlog::error("audio queue: playback failed: {}", stream.Error());
            break;
        }
        _played++;
        if (!running()) break;
        try {
            _callback(_userData, this, buffer);
        } catch (const std::exception& e) {
            spdlog::error("audio queue: output callback failed: {}", e.what());
        }
    }
    std::lock_guard lock(_mutex);
    _running = false;
}

}  // namespace Halyard::Platform::AV
