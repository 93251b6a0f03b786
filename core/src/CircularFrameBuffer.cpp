#include <Halyard/Core/CircularFrameBuffer.h>
#include <Halyard/Core/Exceptions.h>

#include <cstring>
#include <limits>

namespace Halyard::Core {

namespace {
int CheckedTotal(int frameSizeBytes, int bufferSizeFrames) {
    if (frameSizeBytes <= 0) throw ArgumentOutOfRangeException("frameSizeBytes");
    if (bufferSizeFrames <= 0) throw ArgumentOutOfRangeException("bufferSizeFrames");
    // Multiplied in 64 bits because two valid ints can exceed int: 65536 * 32768 is 2147483648,
    // one more than the maximum.
    int64_t total = static_cast<int64_t>(frameSizeBytes) * bufferSizeFrames;
    if (total > std::numeric_limits<int>::max()) throw ArgumentOutOfRangeException("bufferSizeFrames");
    return static_cast<int>(total);
}
}  // namespace

CircularFrameBuffer::CircularFrameBuffer(int frameSizeBytes, int bufferSizeFrames)
    : _frameSizeBytes(frameSizeBytes),
      _bufferSizeFrames(bufferSizeFrames),
      _totalSize(CheckedTotal(frameSizeBytes, bufferSizeFrames)),
      _ring(std::make_unique<uint8_t[]>(static_cast<size_t>(_totalSize))) {}

void CircularFrameBuffer::WriteData(const uint8_t* data, int length) {
    if (!_ring) throw ObjectDisposedException("CircularFrameBuffer");
    if (length < 0) throw ArgumentOutOfRangeException("length");
    if (length > 0 && !data) throw ArgumentException("data");
    int64_t p = _writePosition;
    if (length > _totalSize) {
        // Only the last ring-full survives; start where writing everything would have put it.
        int64_t skip = length - _totalSize;
        // With a ring of 8, position 3 and 10 bytes, skip is 2, so the copy starts at 5 and ends
        // at 13, which wraps to 5 again, just where 3 + 10 lands.
        p = (p + skip) % _totalSize;
        data += skip;
        length = _totalSize;
    }
    int64_t e = p + length;
    if (e > _totalSize) {
        // If p already equals the ring size, first is 0 and everything goes to the start.
        size_t first = static_cast<size_t>(_totalSize - p);
        std::memcpy(_ring.get() + p, data, first);
        std::memcpy(_ring.get(), data + first, static_cast<size_t>(length) - first);
        _writePosition = static_cast<int>(e - _totalSize);
    } else {
        if (length > 0) std::memcpy(_ring.get() + p, data, static_cast<size_t>(length));
        // May equal the ring size: no frame is being written then, and the next write wraps.
        _writePosition = static_cast<int>(e);
    }
    // Released after the copy, so a reader that acquires this index also sees the bytes before it.
    _writeFrameIndex.store(_writePosition / _frameSizeBytes, std::memory_order_release);
    _frameWriteCount.fetch_add(1, std::memory_order_relaxed);
}

int CircularFrameBuffer::CandidateIndex(int readIndex, int writeIndex) const {
    if (readIndex < 0) {
        int half = _bufferSizeFrames / 2;
        // Without a position the reader starts at frame 0 or in the middle: with 4 frames, writer
        // index 3 gives 0 and writer index 1 gives 2.
        return writeIndex > half ? 0 : half;
    }
    int next = readIndex + 1;
    return next == _bufferSizeFrames ? 0 : next;
}

const uint8_t* CircularFrameBuffer::ReadNextFrame() {
    if (!_ring) throw ObjectDisposedException("CircularFrameBuffer");
    int writeIndex = _writeFrameIndex.load(std::memory_order_acquire);
    int readIndex = _readFrameIndex.load(std::memory_order_relaxed);
    int candidate = CandidateIndex(readIndex, writeIndex);
    if (candidate == writeIndex) return nullptr;  // the frame being written is never handed out
    // A write that ended exactly at the end of the ring leaves every frame readable, but only once:
    // frame 0 is where the next write goes, and a reader that came round to it would loop old sound.
    if (writeIndex == _bufferSizeFrames && candidate == 0 && readIndex == _bufferSizeFrames - 1) return nullptr;
    _readFrameIndex.store(candidate, std::memory_order_release);
    _frameReadCount.fetch_add(1, std::memory_order_relaxed);
    return _ring.get() + static_cast<size_t>(candidate) * static_cast<size_t>(_frameSizeBytes);
}

int CircularFrameBuffer::GetReadFrameIndex() const {
    return CandidateIndex(_readFrameIndex.load(std::memory_order_acquire),
                          _writeFrameIndex.load(std::memory_order_acquire));
}

void CircularFrameBuffer::ResetReadHead() { _readFrameIndex.store(-1, std::memory_order_release); }

void CircularFrameBuffer::ResetFrameCounts() {
    _frameReadCount.store(0);
    _frameWriteCount.store(0);
}

void CircularFrameBuffer::ResetBuffer() {
    if (_ring) std::memset(_ring.get(), 0, static_cast<size_t>(_totalSize));
    _writePosition = 0;
    _writeFrameIndex.store(-1);
    _readFrameIndex.store(-1);
    ResetFrameCounts();
}

// Frame pointers handed out earlier dangle from here on; later reads and writes throw.
void CircularFrameBuffer::Dispose() { _ring.reset(); }

}  // namespace Halyard::Core
