/*
 * Encodes values for NetworkBinaryReader: big-endian integers, one-byte booleans, and strings with
 * a 16-bit byte count. Each integer is packed in a local array and passed on in one Write, which
 * matters over streams such as AesStream, where every Write becomes a padded chunk of its own.
 */
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/MessageStream.h>
#include <Halyard/Networking/NetworkBinaryWriter.h>

#include <cstring>

namespace Halyard::Networking {

NetworkBinaryWriter::NetworkBinaryWriter(Core::Stream& stream, bool leaveOpen)
    : _stream(stream), _leaveOpen(leaveOpen) {
    if (!stream.CanWrite()) throw Core::ArgumentException("stream cannot write");
}

void NetworkBinaryWriter::ThrowIfDisposed() const {
    if (_disposed) throw Core::ObjectDisposedException("NetworkBinaryWriter");
}

namespace {
// Takes the highest byte first: for a 16-bit 300 the shifts are 8 and 0, giving 01 2C. Callers
// cast to unsigned before the shift.
template <class U>
void PutBigEndian(uint8_t* out, U value) {
    for (size_t i = 0; i < sizeof(U); ++i) out[i] = static_cast<uint8_t>(value >> (8 * (sizeof(U) - 1 - i)));
}
}  // namespace

void NetworkBinaryWriter::Write(bool value) { Write(static_cast<uint8_t>(value ? 1 : 0)); }

void NetworkBinaryWriter::Write(uint8_t value) {
    ThrowIfDisposed();
    _stream.Write(std::span<const uint8_t>(&value, 1));
}

void NetworkBinaryWriter::Write(int8_t value) { Write(static_cast<uint8_t>(value)); }

void NetworkBinaryWriter::Write(int16_t value) {
    ThrowIfDisposed();
    uint8_t b[2];
    PutBigEndian(b, static_cast<uint16_t>(value));
    _stream.Write(b);
}

void NetworkBinaryWriter::Write(int32_t value) {
    ThrowIfDisposed();
    uint8_t b[4];
    PutBigEndian(b, static_cast<uint32_t>(value));
    _stream.Write(b);
}

void NetworkBinaryWriter::Write(int64_t value) {
    ThrowIfDisposed();
    uint8_t b[8];
    PutBigEndian(b, static_cast<uint64_t>(value));
    _stream.Write(b);
}

// Writes raw bytes without a count, so the reading side must know the length by other means.
void NetworkBinaryWriter::Write(std::span<const uint8_t> data) {
    ThrowIfDisposed();
    _stream.Write(data);
}

// The limit counts bytes, not characters. The text is written as given; the reader is the side
// that replaces ill-formed UTF-8.
void NetworkBinaryWriter::Write(std::string_view text) {
    ThrowIfDisposed();
    if (text.size() > MaxStringBytes) throw Core::ArgumentException("string too long for its Int16 length");
    // Count and bytes are two writes; into a message, refuse both up front so a string that does
    // not fit leaves no stray count behind.
    if (auto* message = dynamic_cast<MessageStream*>(&_stream);
        message && int64_t(message->Position()) + 2 + int64_t(text.size()) > message->Capacity())
        throw Core::ArgumentException("write passes the end of the message");
    // The cast picks the int16_t overload, whose two bytes match the ReadInt16 in ReadString.
    Write(static_cast<int16_t>(text.size()));
    _stream.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Without this overload a string literal would convert to bool and write a single byte, since that
// conversion ranks above the one to string_view.
void NetworkBinaryWriter::Write(const char* text) {
    if (!text) throw Core::ArgumentException("text is null");
    Write(std::string_view(text));
}

void NetworkBinaryWriter::Dispose() {
    if (_disposed) return;
    _disposed = true;
    // Even when the stream stays open it is flushed, so buffered bytes are not left behind.
    if (_leaveOpen) _stream.Flush();
    else _stream.Dispose();
}

}  // namespace Halyard::Networking
