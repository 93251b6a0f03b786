#pragma once
#include <Halyard/Core/Stream.h>

#include <cstdint>

namespace Halyard::Networking {

// A seekable stream over one slice of a byte array. Nothing beyond the slice's capacity is ever
// written; the array is not owned.
class MessageStream final : public Core::Stream {
public:
    MessageStream(uint8_t* buffer, int32_t offset, int32_t capacity);

    size_t Read(std::span<uint8_t> destination) override;
    int ReadByte() override;
    // ArgumentException, and nothing stored, when the write would pass the capacity.
    void Write(std::span<const uint8_t> source) override;
    void Flush() override {}

    bool CanSeek() const { return true; }
    int32_t Length() const { return _length; }
    int32_t Position() const { return _position; }
    int32_t Capacity() const { return _capacity; }
    void SetPosition(int64_t position);
    // Every caller seeks from the start of the slice.
    int64_t Seek(int64_t offset);
    void SetLength(int64_t value);

    uint8_t* Data() const { return _buffer + _offset; }

private:
    uint8_t* _buffer;
    int32_t _offset;
    int32_t _capacity;
    int32_t _length = 0;
    int32_t _position = 0;
};

}  // namespace Halyard::Networking
