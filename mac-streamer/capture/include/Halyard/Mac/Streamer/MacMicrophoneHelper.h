#pragma once
// Plays the headset's microphone (16 kHz mono 16-bit PCM) through an output queue bound to the
// fixed microphone playback device, in steady 320-byte (10 ms) buffers taken from a ring of 16
// frames, with silence when the ring has nothing ready. When the writer runs more than 1000
// blocks ahead of what the queue took, the queue is restarted once and the counters are reset.
//
// Teardown: Dispose stops the queue before it frees the ring and the silence buffer.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <Halyard/Core/CircularFrameBuffer.h>
#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Event.h>
#include <Halyard/Core/PinnedBuffer.h>
#include <Halyard/Platform/AV/AudioQueue.h>
#include <Halyard/Platform/AV/AudioSystem.h>
#include <Halyard/Streamer/Common/Helpers/IMicrophoneHelper.h>

namespace Halyard::Mac::Streamer {

class MacMicrophoneHelper final : public Halyard::Streamer::Common::Helpers::IMicrophoneHelper,
                                  public Core::IDisposable {
public:
    static constexpr int BufferBytes = 320;
    static constexpr int RingFrames = 16;
    static constexpr int QueueBuffers = 3;
    static constexpr int RestartThreshold = 1000;

    explicit MacMicrophoneHelper(std::string deviceUID = Platform::AV::MicrophonePlaybackDeviceName);
    ~MacMicrophoneHelper() override;

    void StartStream() override;
    void StopStream() override;
    void StreamData(const uint8_t* data, int length) override;
    void Dispose() override;

    // Raised (with this object as sender) when the writer runs too far ahead.
    const Core::Event<MacMicrophoneHelper*>& AudioQueueResetEvent() const { return _audioQueueResetEvent; }
    bool IsPlaying() const;
    int FrameReadCount() const { return _ring ? _ring->FrameReadCount() : 0; }
    int FrameWriteCount() const { return _ring ? _ring->FrameWriteCount() : 0; }
    uint64_t Restarts() const { return _restarts.load(); }

private:
    void AudioCallback(Platform::AV::AudioQueue* queue, Platform::AV::AudioQueueBuffer* buffer);
    void CreateAudioBuffers();
    void QueueAudioBuffers();
    void HandleAudioQueueResetEvent();

    std::string _deviceUID;
    std::mutex _queueMutex;  // StartStream/StopStream from the session and the restart
    Platform::AV::AudioQueuePtr _queue;
    Platform::AV::AudioQueueBuffer* _buffers[QueueBuffers] = {};
    Core::Event<MacMicrophoneHelper*> _audioQueueResetEvent;
    Core::Subscription _resetSubscription;
    std::atomic<int> _resetPending{0};
    std::atomic<uint64_t> _restarts{0};
    std::unique_ptr<Core::CircularFrameBuffer> _ring;
    Core::PinnedBuffer _silence;
    std::atomic<bool> _disposed{false};
};

}  // namespace Halyard::Mac::Streamer
