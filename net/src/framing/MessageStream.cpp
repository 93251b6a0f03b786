/*
 * Presents a fixed piece of memory as a stream with one position shared by reading and writing.
 * Reads stop at the length, while writes may run up to the capacity and push the length forward.
 * The memory is borrowed and never grows, so its owner must keep it alive.
 */
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/MessageStream.h>

#include <algorithm>
#include <cstring>

namespace Halyard::Networking {

MessageStream::MessageStream(uint8_t* buffer, int32_t offset, int32_t capacity)
    : _buffer(buffer), _offset(offset), _capacity(capacity) {
    if (offset < 0 || capacity < 0) throw Core::ArgumentOutOfRangeException("negative offset or capacity");
}

size_t MessageStream::Read(std::span<uint8_t> destination) {
    int64_t available = int64_t(_length) - _position;
    if (available <= 0 || destination.empty()) return 0;
    size_t n = std::min<size_t>(destination.size(), static_cast<size_t>(available));
    std::memcpy(destination.data(), Data() + _position, n);
    _position += static_cast<int32_t>(n);
    return n;
}

int MessageStream::ReadByte() {
    if (_position >= _length) return -1;
    return Data()[_position++];
}

void MessageStream::Write(std::span<const uint8_t> source) {
    // Summed in 64 bits so a large source cannot wrap, and checked before copying, so a refused
    // write changes nothing.
    int64_t end = int64_t(_position) + int64_t(source.size());
    if (end > _capacity) throw Core::ArgumentException("write passes the end of the message");
    if (!source.empty()) std::memcpy(Data() + _position, source.data(), source.size());
    _position = static_cast<int32_t>(end);
    _length = std::max(_length, _position);
}

// The limit is the capacity, not the length. From a position past the length, reads report the
// end, and a write extends the length over the gap without clearing it.
void MessageStream::SetPosition(int64_t position) {
    if (position < 0 || position > _capacity) throw Core::ArgumentOutOfRangeException("position outside the message");
    _position = static_cast<int32_t>(position);
}

int64_t MessageStream::Seek(int64_t offset) {
    SetPosition(offset);
    return _position;
}

void MessageStream::SetLength(int64_t value) {
    if (value < 0 || value > _capacity) throw Core::ArgumentOutOfRangeException("length outside the message");
    _length = static_cast<int32_t>(value);
    // Shrinking pulls the position back, so SetLength(0) also rewinds. Growing exposes whatever
    // bytes are already in the memory.
    _position = std::min(_position, _length);
}

}  // namespace Halyard::Networking
