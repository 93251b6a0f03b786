#include <Halyard/Mac/Streamer/RawPCMAudioCapturingDelegate.h>

#include <cstring>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Core/Threading.h>
#include <Halyard/Streamer/Common/Logger.h>
#include <spdlog/spdlog.h>

namespace Halyard::Mac::Streamer {

using namespace Platform::AV;
using Halyard::Streamer::Common::LogFor;

// Shared by the delegate and the timer thread, so the ring and chunk outlive a delegate that is
// disposed from inside a handler. The mutex and condition variable guard only the stop flag.
struct RawPCMAudioCapturingDelegate::State {
    Core::CircularFrameBuffer ring{ChunkBytes, RingFrames};
    Core::PinnedBuffer chunk;
    Core::Reactive::Subject<CapturedAudio>* subject = nullptr;  // valid while the timer runs
    std::chrono::milliseconds period, firstDelay;
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
};

RawPCMAudioCapturingDelegate::RawPCMAudioCapturingDelegate(const std::shared_ptr<CaptureSession>& session)
    : RawPCMAudioCapturingDelegate(session, Options{}) {}

RawPCMAudioCapturingDelegate::RawPCMAudioCapturingDelegate(const std::shared_ptr<CaptureSession>& session,
                                                           Options options)
    : _options(std::move(options)) {
    if (!session) throw Core::ArgumentException("session");
    SetupAudioCaptureSession(session);
    _state = std::make_shared<State>();
    _state->chunk.EnsureCapacity(ChunkBytes);
    _state->ring.ResetBuffer();
    _state->subject = &_audioData;
    _state->period = _options.Period;
    _state->firstDelay = _options.FirstDelay;
    _timer = std::thread([state = _state] { TimerLoop(state); });
}

RawPCMAudioCapturingDelegate::~RawPCMAudioCapturingDelegate() { Dispose(); }

// The name must match exactly, and the first match decides: if its input cannot be created, no
// other device is tried.
std::shared_ptr<DeviceInput> RawPCMAudioCapturingDelegate::GetMacAudioInput() {
    for (const auto& device : CaptureDevice::AudioDevices()) {
        if (device.LocalizedName == _options.DeviceName) {
            std::string error;
            return DeviceInput::Create(device, &error);  // an error text is dropped
        }
    }
    spdlog::warn("system audio: no capture device named {}; only silence is sent", _options.DeviceName);
    return nullptr;
}

// Missing audio is no error here. On an early return _output and _queue stay null, which Dispose
// allows for, and the timer still runs.
void RawPCMAudioCapturingDelegate::SetupAudioCaptureSession(const std::shared_ptr<CaptureSession>& session) {
    _input = GetMacAudioInput();
    if (!_input) return;
    if (!session->CanAddInput(_input)) return;
    session->AddInput(_input);
    _output = std::make_shared<AudioDataOutput>();
    AudioOutputSettings settings;  // 'lpcm', 2 channels, 48000 Hz, 16-bit little-endian integers, interleaved
    _output->SetAudioSettings(settings);
    _queue = std::make_shared<DispatchQueue>("halyard.audio-capture");
    _output->SetSampleBufferDelegate(this, _queue);
    if (session->CanAddOutput(_output)) session->AddOutput(_output);
}

void RawPCMAudioCapturingDelegate::DidOutputSampleBuffer(CaptureOutput*, const SampleBufferPtr& sample) {
    // The first buffers after start-up are thrown away.
    int skip = _buffersToSkip.load();
    // A failed exchange reloads skip, so the count stops at zero even when calls overlap. With a
    // count of 2, two buffers are dropped and the third goes on.
    while (skip > 0) {
        if (_buffersToSkip.compare_exchange_weak(skip, skip - 1)) return;
    }
    if (!sample || !sample->GetDataBuffer()) return;
    auto state = _state;
    if (!state) return;
    const auto& block = *sample->GetDataBuffer();
    BlockBufferPtr contiguous;
    const BlockBuffer* source = &block;
    // The ring takes one flat run of bytes, so a scattered block is copied together first. The
    // local pointer owns that copy until the method returns, which keeps data valid for the write.
    if (!block.IsRangeContiguous(0, 0)) {
        if (BlockBuffer::CreateContiguous(block, 0, 0, BlockBufferAssureMemoryNowFlag, &contiguous) != 0) return;
        source = contiguous.get();
    }
    const uint8_t* data = nullptr;
    size_t atOffset = 0, total = 0;
    if (source->GetDataPointer(0, &atOffset, &total, &data) != 0 || !data) return;
    size_t length = std::min(atOffset, total);
    // One write holds at most the ring: keep the newest sound of a longer buffer.
    constexpr size_t ringBytes = static_cast<size_t>(ChunkBytes) * RingFrames;
    if (length > ringBytes) {
        data += length - ringBytes;
        length = ringBytes;
    }
    state->ring.WriteData(data, static_cast<int>(length));
}

// Runs on the timer thread. With no frame ready the tick passes without an event. The frame is
// copied out first, so handlers do not read ring memory that capture may be overwriting; the same
// chunk is refilled on the next tick.
void RawPCMAudioCapturingDelegate::PushDataToClient(State& state) {
    const uint8_t* frame = state.ring.ReadNextFrame();
    if (!frame) return;
    std::memcpy(state.chunk.DataPtr(), frame, ChunkBytes);
    state.subject->OnNext(CapturedAudio{state.chunk.DataPtr(), ChunkBytes});
}

void RawPCMAudioCapturingDelegate::TimerLoop(std::shared_ptr<State> state) {
    Core::SetCurrentThreadName("audio-timer");
    auto next = std::chrono::steady_clock::now() + state->firstDelay;
    for (;;) {
        {
            std::unique_lock lock(state->mutex);
            // The predicate is checked before sleeping, so a stop set by a handler during the last
            // push ends the loop here before the subject is touched again.
            if (state->cv.wait_until(lock, next, [&] { return state->stop; })) return;
        }
        // The lock is released by now. A handler may call Dispose, which takes the same mutex and
        // would otherwise deadlock.
        try {
            PushDataToClient(*state);
        } catch (const std::exception& e) {
            LogFor<RawPCMAudioCapturingDelegate>()->Error(e, "The audio timer failed");
            return;
        }
        // Advancing from the planned time, not from now, keeps the average pace. With a 10 ms
        // period, a tick planned at 0 that ends at 150 leaves next at 10 and the missed ticks are
        // caught up; one that ends at 300 exceeds 10 + 200, and next becomes 300.
        next += state->period;
        auto now = std::chrono::steady_clock::now();
        if (next + state->period * 20 < now) next = now;  // long stall (debugger, suspend): no burst
    }
}

void RawPCMAudioCapturingDelegate::Dispose() {
    if (_disposeStarted.exchange(true)) return;
    // Capture delivery first, then the timer, and only then the ring and the chunk buffer.
    if (_output) _output->SetSampleBufferDelegate(nullptr, nullptr);
    if (_queue) _queue->Dispose();
    if (_state) {
        {
            // Setting the flag under the mutex keeps the notification from falling between the
            // timer's check and its sleep.
            std::lock_guard lock(_state->mutex);
            _state->stop = true;
        }
        _state->cv.notify_all();
    }
    if (_timer.joinable()) {
        if (_timer.get_id() == std::this_thread::get_id()) {
            // Disposed from an AudioData handler: the timer thread holds the state until it ends.
            auto holder = std::make_shared<std::thread>(std::move(_timer));
            // A thread cannot join itself, and destroying a joinable std::thread ends the process,
            // so a pool thread does the join.
            Core::ThreadPool::Post([holder] { holder->join(); });
        } else {
            _timer.join();
        }
    }
    _audioData.Dispose();
    _state.reset();  // the ring and chunk buffer go with the last holder
    _input.reset();
    _output.reset();
}

}  // namespace Halyard::Mac::Streamer
