#pragma once
// One media sample: a picture (captured video), a block of bytes (encoded video, audio), its
// presentation time and per-sample attachments.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <Halyard/Platform/AV/BlockBuffer.h>
#include <Halyard/Platform/AV/FormatDescription.h>
#include <Halyard/Platform/AV/PixelBuffer.h>

namespace Halyard::Platform::AV {

// Capture times are CLOCK_MONOTONIC nanoseconds (timescale 1e9), so a peer on the same machine can
// measure capture-to-receive latency with the same clock.
struct SampleTime {
    int64_t Value = 0;
    int32_t Timescale = 0;
    bool Valid = false;
    static SampleTime Invalid() { return {}; }
    static SampleTime Nanoseconds(int64_t ns) { return {ns, 1000000000, true}; }
};

int64_t MonotonicNanoseconds();

// Where one frame's time went, in MonotonicNanoseconds (0: not reached). Carried from the captured
// sample to the encoded one so the stages can be measured per frame.
struct FrameStageTimes {
    int64_t CaptureStart = 0;  // the picture's time stamp
    int64_t CaptureEnd = 0;    // handed to the encoder
    // The last row written, for a picture handed out while the display still wrote it (its
    // conversion overlaps the grab); 0: whole at CaptureEnd.
    int64_t CaptureComplete = 0;
    int64_t EncodeStart = 0;  // taken up by the encoder (the hand-off wait ends)
    int64_t Converted = 0;    // in 4:2:0
    int64_t Encoded = 0;      // the encoder returned its units
};

struct SampleAttachments {
    std::optional<bool> NotSync;  // absent: a sync (key) sample
};

class SampleBuffer {
public:
    SampleBuffer() = default;

    bool IsValid() const { return _valid; }
    void Invalidate() { _valid = false; }
    bool DataIsReady() const { return _dataReady; }
    void SetDataReady(bool ready) { _dataReady = ready; }

    SampleTime PresentationTimeStamp() const { return _pts; }
    void SetPresentationTimeStamp(SampleTime pts) { _pts = pts; }

    const FormatDescriptionPtr& GetFormatDescription() const { return _format; }
    void SetFormatDescription(FormatDescriptionPtr format) { _format = std::move(format); }
    const BlockBufferPtr& GetDataBuffer() const { return _block; }
    void SetDataBuffer(BlockBufferPtr block) { _block = std::move(block); }
    const PixelBufferPtr& GetImageBuffer() const { return _image; }
    void SetImageBuffer(PixelBufferPtr image) { _image = std::move(image); }

    FrameStageTimes& StageTimes() { return _times; }
    const FrameStageTimes& StageTimes() const { return _times; }

    // The per-sample attachments; with create, an absent array is made with one empty entry per
    // sample (this stand-in holds one sample per buffer).
    std::vector<SampleAttachments>* GetSampleAttachmentsArray(bool create);
    void SetSampleAttachments(std::vector<SampleAttachments> attachments) { _attachments = std::move(attachments); }

private:
    bool _valid = true;
    bool _dataReady = true;
    SampleTime _pts;
    FormatDescriptionPtr _format;
    BlockBufferPtr _block;
    PixelBufferPtr _image;
    FrameStageTimes _times;
    std::optional<std::vector<SampleAttachments>> _attachments;
};

using SampleBufferPtr = std::shared_ptr<SampleBuffer>;

}  // namespace Halyard::Platform::AV
