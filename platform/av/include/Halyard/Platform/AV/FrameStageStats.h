#pragma once
// Per-stage times of the video path (capture, hand-off wait, conversion, encode, Annex-B and
// publish, channel write, and capture to publish), kept for the most recent frames, and the frames
// dropped with the reason. Recorded on the encoder's output thread, read from anywhere.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <Halyard/Platform/AV/SampleBuffer.h>

namespace Halyard::Platform::AV {

class FrameStageStats {
public:
    enum Stage { Capture, HandoffWait, Conversion, Encode, AnnexBPublish, ChannelWrite, CaptureToPublish, StageCount };
    enum DropReason { ReplacedWhileWaiting, CaptureQueueBusy, EncoderFailed, ConversionFailed, DropReasonCount };

    static const char* StageName(Stage stage);
    static const char* DropReasonName(DropReason reason);

    // The encoder's stages from the times a sample carries (stages not reached are left out).
    void RecordEncoded(const FrameStageTimes& times);
    void Record(Stage stage, int64_t nanoseconds);
    void CountDrop(DropReason reason, uint64_t frames = 1);
    // Drops counted elsewhere (the capture output, the encoder's hand-off), taken as totals.
    void SetDropTotal(DropReason reason, uint64_t frames);

    struct Figures {
        size_t Frames = 0;
        double P50Ms = 0, P99Ms = 0;
    };
    Figures Of(Stage stage) const;
    uint64_t Dropped(DropReason reason) const;
    // One line: each stage's p50/p99 in ms, then the drops by reason.
    std::string Summary() const;

    static constexpr size_t Kept = 8192;  // frames per stage

private:
    mutable std::mutex _mutex;
    std::array<std::vector<double>, StageCount> _ms;
    std::array<size_t, StageCount> _next{};
    std::array<uint64_t, DropReasonCount> _drops{};
};

}  // namespace Halyard::Platform::AV
