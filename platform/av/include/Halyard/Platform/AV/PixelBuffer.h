#pragma once
// An uncompressed picture in 32-bit BGRA (byte order B, G, R, A), rows of BytesPerRow bytes.
#include <cstdint>
#include <memory>
#include <vector>

namespace Halyard::Platform::AV {

// The only pixel format the stand-in produces and the encoder accepts ('BGRA').
inline constexpr uint32_t PixelFormat32BGRA = 0x42475241;

class PixelBuffer {
public:
    PixelBuffer(int width, int height);
    int Width() const { return _width; }
    int Height() const { return _height; }
    int BytesPerRow() const { return _width * 4; }
    uint32_t PixelFormat() const { return PixelFormat32BGRA; }
    uint8_t* Data() { return _data.data(); }
    const uint8_t* Data() const { return _data.data(); }
    size_t Size() const { return _data.size(); }
    uint8_t* Row(int y) { return _data.data() + static_cast<size_t>(y) * BytesPerRow(); }
    const uint8_t* Row(int y) const { return _data.data() + static_cast<size_t>(y) * BytesPerRow(); }

private:
    int _width;
    int _height;
    std::vector<uint8_t> _data;
};

using PixelBufferPtr = std::shared_ptr<PixelBuffer>;

}  // namespace Halyard::Platform::AV
