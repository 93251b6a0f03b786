#pragma once
#include <cstddef>
#include <cstdint>

namespace Halyard::Interfaces {

// One direction of an AES-CBC chain. Each call continues the chain of the previous one, so a
// stream keeps one transform for its whole life. No padding: lengths are whole 16-byte blocks.
class ICryptoTransform {
public:
    static constexpr std::size_t BlockSize = 16;

    virtual ~ICryptoTransform() = default;
    // input and output may be the same buffer (in place). Throws ArgumentException when length
    // is not a multiple of BlockSize.
    virtual void TransformBlocks(const std::uint8_t* input, std::uint8_t* output, std::size_t length) = 0;
};

}  // namespace Halyard::Interfaces
