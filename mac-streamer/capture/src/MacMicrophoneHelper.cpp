#include <Halyard/Mac/Streamer/MacMicrophoneHelper.h>

#include <cstring>

#include <Halyard/Streamer/Common/Logger.h>

namespace Halyard::Mac::Streamer {

using namespace Platform::AV;

namespace {
AudioStreamBasicDescription PlaybackFormat() {
    // 16 kHz, linear PCM, signed integer packed (12), 2 bytes per packet and frame, mono, 16 bits.
    return AudioStreamBasicDescription{16000.0, AudioFormatLinearPCM, 12, 2, 1, 2, 1, 16, 0};
}
}  // namespace

MacMicrophoneHelper::MacMicrophoneHelper(std::string deviceUID) : _deviceUID(std::move(deviceUID)) {
    _silence.EnsureCapacity(BufferBytes);
    std::memset(_silence.DataPtr(), 0, BufferBytes);
    _ring = std::make_unique<Core::CircularFrameBuffer>(BufferBytes, RingFrames);
    _resetSubscription =
        _audioQueueResetEvent.Subscribe([this](MacMicrophoneHelper*) { HandleAudioQueueResetEvent(); });
}

MacMicrophoneHelper::~MacMicrophoneHelper() { Dispose(); }

void MacMicrophoneHelper::StartStream() {
    std::lock_guard lock(_queueMutex);
    if (_disposed) return;
    AudioQueuePtr queue;
    int32_t status = AudioQueue::NewOutput(
        PlaybackFormat(), [this](void*, AudioQueue* q, AudioQueueBuffer* b) { AudioCallback(q, b); }, nullptr, &queue);
    if (status != 0 || !queue) return;  // nothing plays; StreamData keeps filling the ring
    if (_queue) _queue->Dispose(true);  // a second start replaces the first queue
    _queue = queue;
    _queue->SetCurrentDevice(_deviceUID);  // falls back to the default device
    CreateAudioBuffers();
    QueueAudioBuffers();
    _queue->Start();
}

void MacMicrophoneHelper::CreateAudioBuffers() {
    for (auto& b : _buffers) {
        b = nullptr;
        AudioQueueBuffer* allocated = nullptr;
        if (_queue->AllocateBuffer(BufferBytes, &allocated) == 0) b = allocated;
    }
}

void MacMicrophoneHelper::QueueAudioBuffers() {
    for (auto* b : _buffers)
        if (b) AudioCallback(_queue.get(), b);
}

void MacMicrophoneHelper::AudioCallback(AudioQueue* queue, AudioQueueBuffer* buffer) {
    buffer->AudioDataByteSize = BufferBytes;
    const uint8_t* frame = _ring->ReadNextFrame();
    std::memcpy(buffer->AudioData.data(), frame ? frame : _silence.DataPtr(), BufferBytes);
    queue->EnqueueBuffer(buffer);
}

void MacMicrophoneHelper::StopStream() {
    std::lock_guard lock(_queueMutex);
    if (!_queue) return;
    _queue->Stop(true);
    _queue->Dispose(true);
    _queue.reset();
    for (auto& b : _buffers) b = nullptr;
}

bool MacMicrophoneHelper::IsPlaying() const {
    auto* self = const_cast<MacMicrophoneHelper*>(this);
    std::lock_guard lock(self->_queueMutex);
    return _queue != nullptr;
}

void MacMicrophoneHelper::StreamData(const uint8_t* data, int length) {
    if (_disposed || !data || length <= 0) return;
    if (_ring->FrameWriteCount() - _ring->FrameReadCount() > RestartThreshold && _audioQueueResetEvent.HasHandlers()) {
        int expected = 0;
        if (_resetPending.compare_exchange_strong(expected, 1)) _audioQueueResetEvent.Raise(this);
    }
    // Keep the newest sound of a longer block, one frame short of the ring: a write of the whole
    // ring would bring the writer back to the frame it left, and a reader waiting there would take
    // it for no write at all.
    constexpr int keptBytes = BufferBytes * (RingFrames - 1);
    if (length > keptBytes) {
        data += length - keptBytes;
        length = keptBytes;
    }
    _ring->WriteData(data, length);
}

void MacMicrophoneHelper::HandleAudioQueueResetEvent() {
    _restarts++;
    StopStream();
    StartStream();
    _ring->ResetFrameCounts();
    _resetPending = 0;
}

void MacMicrophoneHelper::Dispose() {
    if (_disposed.exchange(true)) return;
    // The queue reads the ring and the silence buffer on its own thread: stop it first.
    StopStream();
    _resetSubscription.Dispose();
    _silence.Dispose();
    _ring->Dispose();  // the counters stay readable
}

}  // namespace Halyard::Mac::Streamer
