/*
 * Decodes big-endian numbers, strings and addresses from a stream. Fixed-size values pass through
 * FillBuffer into one shared scratch buffer, which the next read overwrites, so each method
 * finishes decoding before it reads again. Strings bypass the scratch buffer and are collected in
 * pieces.
 */
#include "Utf8.h"

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/NetworkBinaryReader.h>

namespace Halyard::Networking {

// The stream is held by reference and must outlive the reader.
NetworkBinaryReader::NetworkBinaryReader(Core::Stream& stream, bool leaveOpen)
    : _stream(stream), _leaveOpen(leaveOpen) {
    if (!stream.CanRead()) throw Core::ArgumentException("stream cannot read");
}

void NetworkBinaryReader::ThrowIfDisposed() const {
    if (_disposed) throw Core::ObjectDisposedException("NetworkBinaryReader");
}

// Repeats short reads until count bytes are in. If the stream ends early it throws, and the bytes
// read so far are gone from the stream.
void NetworkBinaryReader::FillBuffer(size_t count) {
    ThrowIfDisposed();
    if (count > ScratchSize) throw Core::ArgumentOutOfRangeException("count exceeds the scratch buffer");
    size_t got = 0;
    while (got < count) {
        size_t n = _stream.Read(std::span<uint8_t>(_scratch.data() + got, count - got));
        if (n == 0) throw Core::EndOfStreamException();
        got += n;
    }
}

bool NetworkBinaryReader::ReadBoolean() { return ReadByte() != 0; }

uint8_t NetworkBinaryReader::ReadByte() {
    FillBuffer(1);
    return _scratch[0];
}

int8_t NetworkBinaryReader::ReadSByte() { return static_cast<int8_t>(ReadByte()); }

int16_t NetworkBinaryReader::ReadInt16() {
    FillBuffer(2);
    // Bytes 01 2C give 300; FF FE give -2 through the cast to signed.
    return static_cast<int16_t>((uint16_t(_scratch[0]) << 8) | _scratch[1]);
}

uint32_t NetworkBinaryReader::ReadUInt32() {
    FillBuffer(4);
    return (uint32_t(_scratch[0]) << 24) | (uint32_t(_scratch[1]) << 16) | (uint32_t(_scratch[2]) << 8) |
           uint32_t(_scratch[3]);
}

int32_t NetworkBinaryReader::ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }

int64_t NetworkBinaryReader::ReadInt64() {
    FillBuffer(8);
    uint64_t v = 0;
    // Shifts in an unsigned value, so the top byte may set the sign bit without a signed shift
    // overflowing.
    for (int i = 0; i < 8; ++i) v = (v << 8) | _scratch[i];
    return static_cast<int64_t>(v);
}

// The signed 16-bit prefix limits such strings to 32767 bytes; a negative prefix is refused by the
// overload below.
std::string NetworkBinaryReader::ReadString() { return ReadString(ReadInt16()); }

std::string NetworkBinaryReader::ReadString(int32_t byteCount) {
    ThrowIfDisposed();
    if (byteCount < 0) throw Core::InvalidDataException("negative string length");
    if (byteCount == 0) return {};
    // Pieces of at most 128 bytes: memory grows only with bytes that really arrive.
    std::string raw;
    char piece[128];
    size_t remaining = static_cast<size_t>(byteCount);
    while (remaining > 0) {
        size_t want = remaining < sizeof piece ? remaining : sizeof piece;
        size_t n = _stream.Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(piece), want));
        if (n == 0) throw Core::EndOfStreamException();
        raw.append(piece, n);
        remaining -= n;
    }
    // Runs on the joined text, because a multi-byte character may be split across two pieces. The
    // result can be longer than byteCount, as U+FFFD takes three bytes.
    return detail::SanitizeUtf8(raw);
}

IPAddress NetworkBinaryReader::ReadIPAddress() {
    uint8_t length = ReadByte();
    if (length == 4) {
        FillBuffer(4);
        return IPAddress::V4(_scratch[3], _scratch[2], _scratch[1], _scratch[0]);
    }
    FillBuffer(16);
    return IPAddress::FromV6Bytes(std::span<const uint8_t, 16>(_scratch.data(), 16));
}

// The port travels as four bytes, so it can hold values no port has; hence the range check.
// Address and port are separate statements to keep the wire order.
IPEndPoint NetworkBinaryReader::ReadIPEndPoint() {
    IPAddress address = ReadIPAddress();
    int32_t port = ReadInt32();
    if (port < 0 || port > 65535) throw Core::InvalidDataException("port out of range");
    return {address, port};
}

// Unlike the typed reads, an early end does not throw here: the caller must compare the returned
// count with the buffer size.
size_t NetworkBinaryReader::ReadBytes(std::span<uint8_t> buffer) {
    ThrowIfDisposed();
    return _stream.ReadAtLeast(buffer, buffer.size());
}

void NetworkBinaryReader::Dispose() {
    if (_disposed) return;
    _disposed = true;
    if (!_leaveOpen) _stream.Dispose();
}

}  // namespace Halyard::Networking
