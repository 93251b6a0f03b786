/*
 * Builds, sends and receives framed messages: one type byte, a four-byte big-endian payload
 * length, then the payload, all in one buffer. Outgoing messages start with the header room
 * reserved, callers append the payload, and WriteFrameTo fills in the header at the end.
 * ReceiveMessage does the reverse and leaves the position at the payload for the readers. Small
 * messages borrow a pool slice and larger ones own a private array; Release tells them apart by
 * _pooled. The binary and text readers and writers of a message all work on its one stream.
 */
#include <Halyard/Core/ConcurrentPool.h>
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/NetMessage.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace Halyard::Networking {

// The process-wide pool: 8 messages over one 1 MiB array, grown by messages with their own slice
// array when more are in use at once. It never shrinks.
class NetMessagePool {
public:
    static NetMessagePool& Instance() {
        static NetMessagePool* pool = new NetMessagePool();  // lives as long as the process
        return *pool;
    }

    // Gives up the pool's ownership; the raw pointer must come back through Return, which
    // NetMessage::Release does for pooled messages.
    NetMessage* Take() { return _pool.Take().release(); }
    void Return(NetMessage* message) { _pool.Add(std::unique_ptr<NetMessage>(message)); }

private:
    static std::unique_ptr<NetMessage> MakeOwnArray() {
        auto owned = std::make_unique<uint8_t[]>(NetMessage::PooledCapacity);
        // The pointer is taken before the move: argument evaluation order is unspecified, and
        // owned may already be empty when a get() in the same call runs.
        uint8_t* raw = owned.get();
        return std::unique_ptr<NetMessage>(new NetMessage(raw, 0, NetMessage::PooledCapacity, true, std::move(owned)));
    }

    // Message i gets the slice starting at i * PooledCapacity. Its owned pointer is null, so
    // destroying such a message never frees the shared array.
    NetMessagePool()
        : _shared(new uint8_t[size_t(NetMessage::PooledCapacity) * NetMessage::InitialPoolSize]),
          _pool(0, &NetMessagePool::MakeOwnArray) {
        // Last in, first out: message 0 is handed out first.
        for (int i = NetMessage::InitialPoolSize - 1; i >= 0; --i)
            _pool.Add(std::unique_ptr<NetMessage>(
                new NetMessage(_shared, i * NetMessage::PooledCapacity, NetMessage::PooledCapacity, true, nullptr)));
    }

    uint8_t* _shared;
    Core::ConcurrentPool<NetMessage> _pool;
};

void NetMessageRelease::operator()(NetMessage* message) const noexcept {
    if (message) message->Release();
}

// The readers, writers and text buffer all refer to _stream, so it must be declared ahead of them.
// Passing true as leaveOpen keeps a disposed reader or writer from disposing the message's stream.
NetMessage::NetMessage(uint8_t* buffer, int32_t offset, int32_t capacity, bool pooled, std::unique_ptr<uint8_t[]> owned)
    : _owned(std::move(owned)),
      _buffer(buffer),
      _offset(offset),
      _pooled(pooled),
      _stream(buffer, offset, capacity),
      _reader(_stream, true),
      _writer(_stream, true),
      _textBuffer(_stream),
      _textReader(&_textBuffer),
      _textWriter(&_textBuffer) {
    // Standard streams swallow exceptions thrown by their buffer and just set badbit. With this
    // mask the exception is rethrown, so text that fails to go into the message is reported to the
    // caller.
    _textWriter.exceptions(std::ios::badbit);
}

NetMessage::~NetMessage() = default;

// The reset comes before Return, because another thread may take the message as soon as it is back
// in the pool; nothing may touch it after that. _type keeps its old value, and each factory that
// takes a pooled message sets it.
void NetMessage::Release() noexcept {
    _stream.SetLength(0);
    _textReader.clear();
    _textWriter.clear();
    if (_pooled) NetMessagePool::Instance().Return(this);
    else delete this;
}

// Length and position both start just past the header, so the first payload byte lands behind it.
// The header bytes themselves hold leftovers until WriteFrameTo.
NetMessagePtr NetMessage::CreateOutgoing(MessageType type) {
    NetMessagePtr m(NetMessagePool::Instance().Take());
    m->_type = type;
    m->_stream.SetLength(HeaderSize);
    m->_stream.SetPosition(HeaderSize);
    return m;
}

NetMessagePtr NetMessage::CreatePrivate(int32_t payloadLength) {
    if (payloadLength < 0) throw Core::ArgumentOutOfRangeException("negative message size");
    // Added in 64 bits, since a payload near INT32_MAX plus the header would overflow an int32_t.
    int64_t total = int64_t(payloadLength) + HeaderSize;
    if (total > INT32_MAX) throw Core::ArgumentOutOfRangeException("message too large");
    auto owned = std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(total)]);
    uint8_t* raw = owned.get();
    return NetMessagePtr(new NetMessage(raw, 0, static_cast<int32_t>(total), false, std::move(owned)));
}

// The size chooses the buffer and is not stored as the length. A payload that fits a pool slice
// together with its header uses the pool; a larger one gets an array of exactly that size, which
// cannot take more than was announced.
NetMessagePtr NetMessage::CreateOutgoing(MessageType type, int32_t size) {
    if (size < 0) throw Core::ArgumentOutOfRangeException("negative message size");
    if (int64_t(size) + HeaderSize <= PooledCapacity) return CreateOutgoing(type);
    NetMessagePtr m = CreatePrivate(size);
    m->_type = type;
    m->_stream.SetLength(HeaderSize);
    m->_stream.SetPosition(HeaderSize);
    return m;
}

// A payload of 300 bytes gives the length bytes 00 00 01 2C. Header and payload go out in a single
// Write, which over an AesStream makes the frame one chunk.
void NetMessage::WriteFrameTo(Core::Stream& stream) {
    int32_t total = Length();
    if (total < HeaderSize) throw Core::InvalidOperationException("message has no header room");
    // The header overwrites the reserved bytes; Length stays as it is.
    uint8_t* frame = _stream.Data();
    uint32_t payload = static_cast<uint32_t>(total - HeaderSize);
    frame[0] = static_cast<uint8_t>(_type);
    frame[1] = static_cast<uint8_t>(payload >> 24);
    frame[2] = static_cast<uint8_t>(payload >> 16);
    frame[3] = static_cast<uint8_t>(payload >> 8);
    frame[4] = static_cast<uint8_t>(payload);
    _stream.SetPosition(total);
    stream.Write(std::span<const uint8_t>(frame, static_cast<size_t>(total)));
}

// Cancellation is checked before each read of the header and not during the payload. A partly read
// frame is not resumable: on any exception the message is released and the bytes already taken are
// lost.
NetMessagePtr NetMessage::ReceiveMessage(Core::Stream& stream, const Core::CancellationToken& cancel) {
    NetMessagePtr m(NetMessagePool::Instance().Take());
    uint8_t* header = m->_stream.Data();
    size_t got = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until the header is
    // complete.
    while (got < size_t(HeaderSize)) {
        cancel.ThrowIfCancellationRequested();
        size_t n = stream.Read(std::span<uint8_t>(header + got, HeaderSize - got));
        if (n == 0)
            throw Core::EndOfStreamException(got == 0 ? "peer closed the connection"
                                                      : "connection ended inside a frame header");
        got += n;
    }
    // Type and length are copied out here because header points into the pooled message, which may
    // be given back below.
    MessageType type = static_cast<MessageType>(header[0]);
    int32_t length = static_cast<int32_t>((uint32_t(header[1]) << 24) | (uint32_t(header[2]) << 16) |
                                          (uint32_t(header[3]) << 8) | uint32_t(header[4]));
    if (length > MaxPayloadLength) throw Core::InvalidDataException("frame payload length out of range");
    if (int64_t(length) + HeaderSize > PooledCapacity) {
        // The pool gets its message back before the large allocation, so a big frame does not hold
        // a slice it will not use.
        m.reset();
        try {
            m = CreatePrivate(length);
        } catch (const std::bad_alloc&) {
            throw Core::InvalidDataException("no memory for the frame payload");
        }
    }
    m->_type = type;
    m->_stream.SetLength(HeaderSize);
    if (length > 0) {
        m->_stream.SetLength(int64_t(length) + HeaderSize);
        uint8_t* payload = m->_stream.Data() + HeaderSize;
        size_t total = static_cast<size_t>(length);
        size_t read = 0;
        while (read < total) {
            size_t n = stream.Read(std::span<uint8_t>(payload + read, total - read));
            if (n == 0) throw Core::EndOfStreamException("connection ended inside a frame");
            read += n;
        }
    }
    m->_stream.SetPosition(HeaderSize);
    return m;
}

// Clears an end-of-file state left by earlier use and starts again at the stream's position.
// Reading text does not move that position, so a later binary read begins at the same byte.
std::istream& NetMessage::TextReader() {
    _textReader.clear();
    _textBuffer.ResetRead();
    return _textReader;
}

// The buffer has no put area, so each character goes straight into the message, and text and
// binary writes may be mixed in call order.
std::ostream& NetMessage::TextWriter() {
    _textWriter.clear();
    return _textWriter;
}

void NetMessage::TextBuffer::ResetRead() {
    // The get area is the unread rest of the message, read in place.
    char* begin = reinterpret_cast<char*>(_stream.Data());
    setg(begin + _stream.Position(), begin + _stream.Position(), begin + _stream.Length());
}

// Called for single characters. An eof argument carries no character, so it writes nothing and
// reports success through not_eof.
NetMessage::TextBuffer::int_type NetMessage::TextBuffer::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    uint8_t b = static_cast<uint8_t>(traits_type::to_char_type(ch));
    _stream.Write(std::span<const uint8_t>(&b, 1));
    return ch;
}

std::streamsize NetMessage::TextBuffer::xsputn(const char* s, std::streamsize count) {
    _stream.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s), static_cast<size_t>(count)));
    return count;
}

// ResetRead already exposed the whole unread rest, so an exhausted get area means the end. Bytes
// added later show up after the next TextReader call.
NetMessage::TextBuffer::int_type NetMessage::TextBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    return traits_type::eof();
}

}  // namespace Halyard::Networking
