#pragma once
// An uncompressed picture in 32-bit BGRA (byte order B, G, R, A), rows of BytesPerRow bytes.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Halyard::Platform::AV {

// The only pixel format the stand-in produces and the encoder accepts ('BGRA').
inline constexpr uint32_t PixelFormat32BGRA = 0x42475241;

class PixelBuffer {
public:
    // A black, transparent picture.
    PixelBuffer(int width, int height);
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int Width() const { return _width; }
    int Height() const { return _height; }
    int BytesPerRow() const { return _width * 4; }
    uint32_t PixelFormat() const { return PixelFormat32BGRA; }
    // The pixels. A picture still being written (see WrapUnfinished) is waited for first.
    uint8_t* Data() {
        WaitWhole();
        return _data;
    }
    const uint8_t* Data() const {
        WaitWhole();
        return _data;
    }
    size_t Size() const { return _size; }
    uint8_t* Row(int y) { return Data() + static_cast<size_t>(y) * BytesPerRow(); }
    const uint8_t* Row(int y) const { return Data() + static_cast<size_t>(y) * BytesPerRow(); }

    // A picture over memory the caller keeps (width * height * 4 bytes); release runs when the
    // picture goes, so the memory can be handed out again.
    static std::shared_ptr<PixelBuffer> Wrap(int width, int height, uint8_t* data, std::function<void()> release);

    // A picture handed out while its writer still fills it, in bands from the top: a reader that
    // needs only the first rows can start on them (the colour conversion overlaps the grab). The
    // writer reports rows as they are done and ends with FinishWriting, whatever happens.
    static std::shared_ptr<PixelBuffer> WrapUnfinished(int width, int height, uint8_t* data,
                                                       std::function<void()> release);
    // Waits until the first rows are written (all of them: until the writer has finished): false
    // when the writing failed, and then the picture is not to be used. A picture that was never
    // unfinished answers true at once.
    bool WaitForRows(int rows) const;
    // The moment (MonotonicNanoseconds) the last row was written; 0 while unfinished, after a
    // failure, and for a picture never unfinished.
    int64_t CompletedAt() const;
    bool HandedOutUnfinished() const { return _writing != nullptr; }
    // The writer's side, and readers that have waited for their rows: the memory, without waiting.
    uint8_t* RawData() { return _data; }
    const uint8_t* RawData() const { return _data; }
    void RowsWritten(int rows);
    void FinishWriting(bool ok, int64_t at);

private:
    friend class PixelBufferPool;
    struct Uninitialised {};
    PixelBuffer(int width, int height, Uninitialised);
    PixelBuffer(int width, int height, uint8_t* data, std::function<void()> release);

    struct Writing;
    void WaitWhole() const {
        if (_writing) WaitForRows(_height);
    }

    int _width;
    int _height;
    size_t _size;
    uint8_t* _data;                     // 64-byte aligned for the SIMD conversion
    std::function<void()> _release;     // memory of a wrapper: not ours to free
    std::shared_ptr<Writing> _writing;  // set before the picture is handed out, never changed
};

using PixelBufferPtr = std::shared_ptr<PixelBuffer>;

// Pictures of one size handed out again once released, so that capture allocates nothing per
// frame. Their contents are whatever the last user left: the grabber overwrites every byte.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    // keep: how many released pictures are held for reuse; more may be out at once.
    static std::shared_ptr<PixelBufferPool> Create(size_t keep = 4);
    PixelBufferPtr Acquire(int width, int height);
    uint64_t Allocations() const;

private:
    explicit PixelBufferPool(size_t keep) : _keep(keep) {}
    void Release(PixelBuffer* buffer);

    mutable std::mutex _mutex;
    size_t _keep;
    std::vector<PixelBuffer*> _free;
    uint64_t _allocations = 0;

public:
    ~PixelBufferPool();
};

}  // namespace Halyard::Platform::AV
