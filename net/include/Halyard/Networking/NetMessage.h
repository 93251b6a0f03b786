#pragma once
#include <Halyard/Core/CancellationToken.h>
#include <Halyard/Core/Stream.h>
#include <Halyard/Networking/MessageStream.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetworkBinaryReader.h>
#include <Halyard/Networking/NetworkBinaryWriter.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>

namespace Halyard::Networking {

class NetClient;
class NetMessage;

// Releasing a message returns it to the pool (pooled) or frees it (private). The deleter is the
// only way to release, so a message can never be released twice.
struct NetMessageRelease {
    void operator()(NetMessage* message) const noexcept;
};
using NetMessagePtr = std::unique_ptr<NetMessage, NetMessageRelease>;

// One messaging frame in memory: type byte, Int32 big-endian payload length, payload.
class NetMessage {
public:
    static constexpr int32_t HeaderSize = 5;
    // Slice size of a pooled message; larger frames get a private array.
    static constexpr int32_t PooledCapacity = 131072;
    static constexpr int32_t InitialPoolSize = 8;
    // Largest payload a receiver accepts: well above the largest thumbnail, video list and the
    // data channel's 5,000,000-byte probe; anything larger is invalid data, never an allocation.
    static constexpr int32_t MaxPayloadLength = 16 * 1024 * 1024;

    // A pooled message with Length and Position 5, ready for payload writes.
    static NetMessagePtr CreateOutgoing(MessageType type);
    // As above when size + 5 fits a pooled slice; otherwise a private message of exactly size + 5.
    static NetMessagePtr CreateOutgoing(MessageType type, int32_t size);

    // Sends and releases the message. Nothing is sent when the client is not connected; a failed
    // write disconnects the client. No error reaches the caller.
    static void SendTo(NetMessagePtr message, NetClient& client);

    // Writes the header over the 5 reserved bytes, then the whole frame in one write.
    void WriteFrameTo(Core::Stream& stream);

    // Reads one frame. EndOfStreamException when the peer closes before or inside the frame;
    // InvalidDataException for a payload length above MaxPayloadLength; OperationCanceledException
    // when cancel is set before a header read starts (a read in progress is not interrupted).
    static NetMessagePtr ReceiveMessage(Core::Stream& stream,
                                        const Core::CancellationToken& cancel = Core::CancellationToken::None());

    MessageType Type() const { return _type; }
    void SetType(MessageType type) { _type = type; }
    bool IsPooled() const { return _pooled; }

    // Header plus payload bytes.
    int32_t Length() const { return _stream.Length(); }
    void SetLength(int32_t length) { _stream.SetLength(length); }
    int32_t Position() const { return _stream.Position(); }
    void SetPosition(int64_t position) { _stream.SetPosition(position); }
    int32_t Capacity() const { return _stream.Capacity(); }
    // Length - 5 (0 for an empty frame).
    int32_t PayloadLength() const { return Length() > HeaderSize ? Length() - HeaderSize : 0; }
    std::span<uint8_t> Payload() { return {_stream.Data() + HeaderSize, static_cast<size_t>(PayloadLength())}; }
    // The frame's bytes, header included.
    std::span<const uint8_t> Frame() const { return {_stream.Data(), static_cast<size_t>(Length())}; }

    MessageStream& Stream() { return _stream; }
    NetworkBinaryReader& Reader() { return _reader; }
    NetworkBinaryWriter& Writer() { return _writer; }
    // A UTF-8 text reader from the current position to the end of the payload.
    std::istream& TextReader();
    // A UTF-8 text writer (no byte-order mark) at the current position; failures (no room) throw.
    std::ostream& TextWriter();

    std::string ToString() const { return Networking::ToString(_type); }

    NetMessage(const NetMessage&) = delete;
    NetMessage& operator=(const NetMessage&) = delete;
    ~NetMessage();

private:
    friend struct NetMessageRelease;
    friend class NetMessagePool;

    class TextBuffer : public std::streambuf {
    public:
        explicit TextBuffer(MessageStream& stream) : _stream(stream) {}
        void ResetRead();

    protected:
        int_type overflow(int_type ch) override;
        std::streamsize xsputn(const char* s, std::streamsize count) override;
        int_type underflow() override;

    private:
        MessageStream& _stream;
    };

    NetMessage(uint8_t* buffer, int32_t offset, int32_t capacity, bool pooled, std::unique_ptr<uint8_t[]> owned);
    static NetMessagePtr CreatePrivate(int32_t payloadLength);
    void Release() noexcept;

    std::unique_ptr<uint8_t[]> _owned;
    uint8_t* _buffer;
    int32_t _offset;
    bool _pooled;
    MessageType _type{};
    MessageStream _stream;
    NetworkBinaryReader _reader;
    NetworkBinaryWriter _writer;
    TextBuffer _textBuffer;
    std::istream _textReader;
    std::ostream _textWriter;
};

}  // namespace Halyard::Networking
