#pragma once
// A run of bytes that may be held in several separate pieces, as encoded samples come from an
// encoder. Pieces are shared, never copied, until a contiguous copy is asked for.
#include <cstdint>
#include <memory>
#include <vector>

namespace Halyard::Platform::AV {

class BlockBuffer;
using BlockBufferPtr = std::shared_ptr<BlockBuffer>;

inline constexpr uint32_t BlockBufferAssureMemoryNowFlag = 1;
inline constexpr int32_t BlockBufferNoErr = 0;
inline constexpr int32_t BlockBufferBadOffsetParameterErr = -12703;
inline constexpr int32_t BlockBufferBadLengthParameterErr = -12704;

class BlockBuffer {
public:
    BlockBuffer() = default;
    explicit BlockBuffer(std::vector<uint8_t> bytes) { Append(std::move(bytes)); }
    void Append(std::vector<uint8_t> piece);

    size_t DataLength() const { return _length; }
    size_t PieceCount() const { return _pieces.size(); }
    bool IsRangeContiguous(size_t offset, size_t length) const;
    // Pointer at the offset, the bytes that follow it in the same piece and the whole length.
    int32_t GetDataPointer(size_t offset, size_t* lengthAtOffset, size_t* totalLength, const uint8_t** data) const;

    // A new single-piece buffer holding length bytes from offset (length 0: everything after offset).
    static int32_t CreateContiguous(const BlockBuffer& source, size_t offset, size_t length, uint32_t flags,
                                    BlockBufferPtr* result);

private:
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> _pieces;
    size_t _length = 0;
};

}  // namespace Halyard::Platform::AV
