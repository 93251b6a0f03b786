#pragma once
// A blocking byte stream: sockets, memory, messages and the AES chunk stream implement it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Halyard::Core {

class Stream {
public:
    virtual ~Stream() = default;
    // Reads up to buffer.size() bytes; blocks until at least one byte is there. 0 means end of stream.
    virtual size_t Read(std::span<uint8_t> buffer) = 0;
    virtual void Write(std::span<const uint8_t> data) = 0;
    virtual void Flush() {}
    // Idempotent; closes the stream and wakes blocked readers where the backing allows it.
    virtual void Dispose() {}
    virtual bool CanRead() const { return true; }
    virtual bool CanWrite() const { return true; }

    // -1 at end of stream.
    virtual int ReadByte();
    // Fills the whole buffer or throws EndOfStreamException.
    void ReadExactly(std::span<uint8_t> buffer);
    // Fills as much as it can; returns the count (less than requested only at end of stream).
    size_t ReadAtLeast(std::span<uint8_t> buffer, size_t minimum);
    void Close() { Dispose(); }
};

// A growable in-memory stream with one position, as used for building and parsing payloads.
class MemoryStream final : public Stream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> data) : _data(std::move(data)) {}
    size_t Read(std::span<uint8_t> buffer) override;
    void Write(std::span<const uint8_t> data) override;
    void Dispose() override { _disposed = true; }

    size_t Position() const { return _position; }
    void SetPosition(size_t position);
    size_t Length() const { return _data.size(); }
    void SetLength(size_t length);
    const std::vector<uint8_t>& Data() const { return _data; }
    std::vector<uint8_t> ToArray() const { return _data; }

private:
    std::vector<uint8_t> _data;
    size_t _position = 0;
    bool _disposed = false;
};

}  // namespace Halyard::Core
