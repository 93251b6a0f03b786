#pragma once
#include <cstdint>

#include <Halyard/Core/Stream.h>

namespace Halyard::Core {

class StreamExtensions {
public:
    // Reads until `count` bytes have arrived at buffer + offset or the stream ends; returns how
    // many arrived. Read failures reach the caller.
    static int ReadBytes(Stream& stream, uint8_t* buffer, int offset, int count);
};

}  // namespace Halyard::Core
