/*
 * Builds single-byte, exact and minimum reads on top of Read, and implements a growable memory
 * stream whose reads and writes share one position. A Read that returns 0 ends the loops.
 */
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Core/Stream.h>

#include <algorithm>
#include <cstring>

namespace Halyard::Core {

int Stream::ReadByte() {
    uint8_t b = 0;
    return Read({&b, 1}) == 1 ? b : -1;
}

void Stream::ReadExactly(std::span<uint8_t> buffer) {
    if (ReadAtLeast(buffer, buffer.size()) != buffer.size()) throw EndOfStreamException();
}

// Each Read is offered the whole rest of the buffer, so the total may exceed minimum; a smaller
// total means the stream ended early.
size_t Stream::ReadAtLeast(std::span<uint8_t> buffer, size_t minimum) {
    size_t total = 0;
    while (total < minimum) {
        size_t n = Read(buffer.subspan(total));
        if (n == 0) break;
        total += n;
    }
    return total;
}

size_t MemoryStream::Read(std::span<uint8_t> buffer) {
    if (_disposed) throw ObjectDisposedException("MemoryStream");
    if (_position >= _data.size()) return 0;
    size_t n = std::min(buffer.size(), _data.size() - _position);
    std::memcpy(buffer.data(), _data.data() + _position, n);
    _position += n;
    return n;
}

void MemoryStream::Write(std::span<const uint8_t> data) {
    if (_disposed) throw ObjectDisposedException("MemoryStream");
    if (data.empty()) return;
    // A position past the end leaves a zeroed gap: with 4 bytes and position 6, writing 2 grows
    // the data to 8.
    if (_position + data.size() > _data.size()) _data.resize(_position + data.size());
    std::memcpy(_data.data() + _position, data.data(), data.size());
    _position += data.size();
}

void MemoryStream::SetPosition(size_t position) { _position = position; }

void MemoryStream::SetLength(size_t length) {
    _data.resize(length);
    _position = std::min(_position, length);
}

}  // namespace Halyard::Core
