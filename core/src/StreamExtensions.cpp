/*
 * Fills part of a raw buffer by calling Read until count bytes have arrived or the stream ends, so
 * a result below count means it ended early.
 */
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/StreamExtensions.h>

namespace Halyard::Core {

int StreamExtensions::ReadBytes(Stream& stream, uint8_t* buffer, int offset, int count) {
    if (offset < 0 || count < 0) throw ArgumentOutOfRangeException(offset < 0 ? "offset" : "count");
    int total = 0;
    while (total < count) {
        size_t n = stream.Read(std::span<uint8_t>(buffer + offset + total, static_cast<size_t>(count - total)));
        if (n == 0) break;
        total += static_cast<int>(n);
    }
    return total;
}

}  // namespace Halyard::Core
