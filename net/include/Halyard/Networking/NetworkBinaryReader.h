#pragma once
#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Stream.h>
#include <Halyard/Networking/IPAddress.h>
#include <Halyard/Networking/IPEndPoint.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace Halyard::Networking {

// Reads the big-endian encodings of the messaging payloads. Strings are UTF-8; invalid sequences
// decode to U+FFFD, as a replacing UTF-8 decoder does.
class NetworkBinaryReader : public Core::IDisposable {
public:
    static constexpr size_t ScratchSize = 16;

    // ArgumentException when the stream cannot read. Without leaveOpen, Dispose closes the stream.
    explicit NetworkBinaryReader(Core::Stream& stream, bool leaveOpen = false);
    ~NetworkBinaryReader() override = default;
    NetworkBinaryReader(const NetworkBinaryReader&) = delete;
    NetworkBinaryReader& operator=(const NetworkBinaryReader&) = delete;

    bool ReadBoolean();
    uint8_t ReadByte();
    int8_t ReadSByte();
    int16_t ReadInt16();
    int32_t ReadInt32();
    uint32_t ReadUInt32();
    int64_t ReadInt64();
    // Int16 count, then that many UTF-8 bytes.
    std::string ReadString();
    // InvalidDataException for a negative count; EndOfStreamException when the bytes run out.
    std::string ReadString(int32_t byteCount);
    // Up to buffer.size() bytes; fewer only at the end of the stream.
    size_t ReadBytes(std::span<uint8_t> buffer);
    // A length byte; 4: the IPv4 octets last first (not network order); anything else: 16 bytes
    // of IPv6 in network order.
    IPAddress ReadIPAddress();
    // An address as above, then the port as Int32; ports outside 0..65535 are invalid data.
    IPEndPoint ReadIPEndPoint();
    // Exactly count bytes (at most ScratchSize) into the scratch buffer.
    void FillBuffer(size_t count);

    Core::Stream& BaseStream() const { return _stream; }
    void Dispose() override;

private:
    void ThrowIfDisposed() const;

    Core::Stream& _stream;
    bool _leaveOpen;
    bool _disposed = false;
    std::array<uint8_t, ScratchSize> _scratch{};
};

}  // namespace Halyard::Networking
