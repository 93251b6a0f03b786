#pragma once
#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Stream.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace Halyard::Networking {

// Writes the big-endian encodings of the messaging payloads; each value is one write.
class NetworkBinaryWriter : public Core::IDisposable {
public:
    static constexpr size_t MaxStringBytes = 32767;

    // ArgumentException when the stream cannot write. Without leaveOpen, Dispose closes the stream.
    explicit NetworkBinaryWriter(Core::Stream& stream, bool leaveOpen = false);
    ~NetworkBinaryWriter() override = default;
    NetworkBinaryWriter(const NetworkBinaryWriter&) = delete;
    NetworkBinaryWriter& operator=(const NetworkBinaryWriter&) = delete;

    void Write(bool value);
    void Write(uint8_t value);
    void Write(int8_t value);
    void Write(int16_t value);
    void Write(int32_t value);
    void Write(int64_t value);
    void Write(std::span<const uint8_t> data);
    // Int16 count of UTF-8 bytes, then the bytes. Text longer than MaxStringBytes cannot travel in
    // this encoding (every reader refuses a negative count) and fails with ArgumentException.
    void Write(std::string_view text);
    // Keeps string literals away from the bool overload.
    void Write(const char* text);

    Core::Stream& BaseStream() const { return _stream; }
    void Dispose() override;

private:
    void ThrowIfDisposed() const;

    Core::Stream& _stream;
    bool _leaveOpen;
    bool _disposed = false;
};

}  // namespace Halyard::Networking
