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
    uint8_t* Data() { return _data; }
    const uint8_t* Data() const { return _data; }
    size_t Size() const { return _size; }
    uint8_t* Row(int y) { return _data + static_cast<size_t>(y) * BytesPerRow(); }
    const uint8_t* Row(int y) const { return _data + static_cast<size_t>(y) * BytesPerRow(); }

    // A picture over memory the caller keeps (width * height * 4 bytes); release runs when the
    // picture goes, so the memory can be handed out again.
    static std::shared_ptr<PixelBuffer> Wrap(int width, int height, uint8_t* data, std::function<void()> release);

private:
    friend class PixelBufferPool;
    struct Uninitialised {};
    PixelBuffer(int width, int height, Uninitialised);
    PixelBuffer(int width, int height, uint8_t* data, std::function<void()> release);

    int _width;
    int _height;
    size_t _size;
    uint8_t* _data;                  // 64-byte aligned for the SIMD conversion
    std::function<void()> _release;  // memory of a wrapper: not ours to free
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
