#pragma once
// A ring of equal-size audio frames with exactly one writer thread and one reader thread. The two
// exchange only the frame indexes (atomics); frame contents are not locked, so a reader that the
// writer laps may copy a frame being overwritten (audio is lossy here). The first read starts
// about half a ring away from the writer, a cushion against jitter between the two sides.
#include <atomic>
#include <cstdint>
#include <memory>

#include <Halyard/Core/Disposable.h>

namespace Halyard::Core {

class CircularFrameBuffer final : public IDisposable {
public:
    CircularFrameBuffer(int frameSizeBytes, int bufferSizeFrames);
    ~CircularFrameBuffer() override = default;
    CircularFrameBuffer(const CircularFrameBuffer&) = delete;
    CircularFrameBuffer& operator=(const CircularFrameBuffer&) = delete;

    // Writer side. Copies `length` bytes at the write position, wrapping at the end of the ring.
    // A write longer than the ring keeps only its last ring-size bytes, placed where writing all of
    // them would have left them.
    void WriteData(const uint8_t* data, int length);
    // Reader side. The next whole frame, or null when the reader has caught up with the frame
    // being written. The pointer stays valid until Dispose.
    const uint8_t* ReadNextFrame();
    // The frame the next read would try, without checking the writer and without changing anything.
    int GetReadFrameIndex() const;

    void ResetReadHead();
    void ResetFrameCounts();
    // Only while neither side is active.
    void ResetBuffer();
    void Dispose() override;

    int BufferSizeFrames() const { return _bufferSizeFrames; }
    int FrameSizeBytes() const { return _frameSizeBytes; }
    int FrameReadCount() const { return _frameReadCount.load(std::memory_order_relaxed); }
    int FrameWriteCount() const { return _frameWriteCount.load(std::memory_order_relaxed); }
    int WriteFrameIndex() const { return _writeFrameIndex.load(std::memory_order_acquire); }
    int ReadFrameIndex() const { return _readFrameIndex.load(std::memory_order_acquire); }
    int WritePosition() const { return _writePosition; }
    const uint8_t* Data() const { return _ring.get(); }

private:
    int CandidateIndex(int readIndex, int writeIndex) const;

    const int _frameSizeBytes;
    const int _bufferSizeFrames;
    const int _totalSize;
    std::unique_ptr<uint8_t[]> _ring;
    int _writePosition = 0;  // writer thread only
    std::atomic<int> _writeFrameIndex{-1};
    std::atomic<int> _readFrameIndex{-1};
    std::atomic<int> _frameReadCount{0};
    std::atomic<int> _frameWriteCount{0};
};

}  // namespace Halyard::Core
