/*
 * Turns the bytes of the video, data and audio channels into packets, and writes what a headset
 * sends back. Each reader takes a type or length first, checks it, and only then grows its buffer
 * and reads the payload. Buffers grow but never shrink, and payloads are returned as views into
 * them, valid until the same reader reads again. Lengths on the wire are big-endian, except the
 * one inside a video frame's header. Bad values throw InvalidDataException, and a stream that
 * stops early throws EndOfStreamException.
 */
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Testing/Headset/MediaPacketReaders.h>

#include <cstring>
#include <string>

namespace Halyard::Testing::Headset {

using namespace Halyard::Networking;
using Core::InvalidDataException;

namespace {
// Big-endian: 00 00 03 E9 gives 1001 and FF FF FF FF gives -1. The bytes are widened to unsigned
// first, because shifting a set top bit into a signed int is not portable.
int32_t ReadInt32(Core::Stream& stream) {
    uint8_t b[4];
    stream.ReadExactly(b);
    return static_cast<int32_t>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
}

int64_t ReadInt64(Core::Stream& stream) {
    uint8_t b[8];
    stream.ReadExactly(b);
    uint64_t v = 0;
    for (uint8_t x : b) v = (v << 8) | x;
    return static_cast<int64_t>(v);
}

// ReadByte reports the end of the stream as a negative number, which the cast would otherwise turn
// into a valid-looking type.
uint8_t ReadType(Core::Stream& stream) {
    int b = stream.ReadByte();
    if (b < 0) throw Core::EndOfStreamException();
    return static_cast<uint8_t>(b);
}

// Tests for a negative value first, so the unsigned comparison is exact. Zero and the limit itself
// pass; with a limit of 1000, 1001 throws. Callers run it before they allocate.
size_t Bounded(int64_t length, size_t limit, const char* what) {
    if (length < 0 || static_cast<uint64_t>(length) > limit)
        throw InvalidDataException(std::string(what) + " length " + std::to_string(length) + " is out of bounds.");
    return static_cast<size_t>(length);
}

// The inverse of ReadInt32: -2 becomes FF FF FF FE.
void Put32(uint8_t* p, int32_t value) {
    auto v = static_cast<uint32_t>(value);
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
}  // namespace

VideoChannelReader::VideoChannelReader(bool useMetadataV2, ReaderLimits limits) : _v2(useMetadataV2), _limits(limits) {}

// The packet is returned by value, but its Data still points into this reader and must not outlive
// it.
VideoPacket VideoChannelReader::Read(Core::Stream& stream) {
    VideoPacket packet;
    Read(stream, packet);
    return packet;
}

// If a frame fails midway, packet already has the new type and header while Data is still the old
// view, so do not use it after an exception.
void VideoChannelReader::Read(Core::Stream& stream, VideoPacket& packet) {
    uint8_t type = ReadType(stream);
    if (type == static_cast<uint8_t>(VideoPacketType::Format)) {
        packet.Type = VideoPacketType::Format;
        packet.Header.resize(FormatSize);
        stream.ReadExactly(packet.Header);
        // Clears the view of an earlier frame when the caller reuses the packet.
        packet.Data = {};
        return;
    }
    if (type != static_cast<uint8_t>(VideoPacketType::Frame))
        throw InvalidDataException("Unknown video packet type " + std::to_string(type) + ".");
    packet.Type = VideoPacketType::Frame;
    const size_t headerSize = _v2 ? MetadataV2Size : MetadataSize;
    // The length sits at a different offset in each layout, so a reader set to the wrong one takes
    // other header bytes for it.
    const size_t lengthOffset = _v2 ? 152 : 92;
    packet.Header.resize(headerSize);
    stream.ReadExactly(packet.Header);
    int32_t length;
    // Copied because the field may be unaligned; the bytes keep their order, which fits a
    // little-endian host.
    std::memcpy(&length, packet.Header.data() + lengthOffset, 4);  // little-endian record field
    size_t n = Bounded(length, _limits.MaxFrameLength, "Frame");
    if (_data.size() < n) _data.resize(n);
    stream.ReadExactly({_data.data(), n});
    // The view covers n bytes, not the whole buffer, which may still hold the tail of a larger
    // frame.
    packet.Data = {_data.data(), n};
}

DataChannelReader::DataChannelReader(ReaderLimits limits) : _limits(limits) {}

std::span<const uint8_t> DataChannelReader::ReadBitrateProbe(Core::Stream& stream) {
    size_t n = Bounded(ReadInt32(stream), _limits.MaxProbeLength, "Probe");
    if (_buffer.size() < n) _buffer.resize(n);
    stream.ReadExactly({_buffer.data(), n});
    return {_buffer.data(), n};
}

DataPacket DataChannelReader::Read(Core::Stream& stream) {
    DataPacket packet;
    uint8_t type = ReadType(stream);
    switch (type) {
        case static_cast<uint8_t>(DataPacketType::FullVideo):
        case static_cast<uint8_t>(DataPacketType::VideoStreamStart): {
            packet.Type = static_cast<DataPacketType>(type);
            // Only the size is read, and it has no upper limit because nothing is allocated for
            // it. The content stays in the stream for the caller to take.
            packet.Length = ReadInt64(stream);
            if (packet.Length < 0) throw InvalidDataException("Negative transfer size.");
            return packet;
        }
        case static_cast<uint8_t>(DataPacketType::VideoStreamChunk):
        case static_cast<uint8_t>(DataPacketType::VideoHeader): {
            packet.Type = static_cast<DataPacketType>(type);
            size_t n = Bounded(ReadInt32(stream), _limits.MaxChunkLength, "Chunk");
            if (_buffer.size() < n) _buffer.resize(n);
            stream.ReadExactly({_buffer.data(), n});
            packet.Length = static_cast<int64_t>(n);
            packet.Data = {_buffer.data(), n};
            return packet;
        }
        // This type has no payload, so the next byte is already the next packet's type.
        case static_cast<uint8_t>(DataPacketType::VideoOpenFailure):
            packet.Type = DataPacketType::VideoOpenFailure;
            return packet;
        default: throw InvalidDataException("Unknown data packet type " + std::to_string(type) + ".");
    }
}

// Hands the body to sink in pieces, each valid only during the call. If the stream ends early,
// sink has already received the pieces before the exception. A length of 0 never calls it.
void DataChannelReader::ReadFullVideoBody(Core::Stream& stream, int64_t length,
                                          const std::function<void(std::span<const uint8_t>)>& sink) {
    if (length < 0) throw InvalidDataException("Negative transfer size.");
    constexpr size_t piece = 81920;
    if (_buffer.size() < piece) _buffer.resize(piece);
    uint64_t left = static_cast<uint64_t>(length);
    while (left > 0) {
        // Never asks for more than is left, so the next packet stays unread. With full reads,
        // 200000 bytes arrive as 81920, 81920 and 36160.
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, piece));
        size_t n = stream.Read({_buffer.data(), want});
        if (n == 0) throw Core::EndOfStreamException();
        sink({_buffer.data(), n});
        left -= n;
    }
}

AudioChannelReader::AudioChannelReader(ReaderLimits limits) : _limits(limits) {}

std::span<const uint8_t> AudioChannelReader::ReadSample(Core::Stream& stream) {
    size_t n = Bounded(ReadInt32(stream), _limits.MaxAudioSampleLength, "Audio sample");
    if (_buffer.size() < n) _buffer.resize(n);
    stream.ReadExactly({_buffer.data(), n});
    return {_buffer.data(), n};
}

void WriteMicrophoneSample(Core::Stream& stream, std::span<const uint8_t> sample, std::vector<uint8_t>& scratch) {
    // A larger size would turn negative in the signed length field.
    if (sample.size() > 0x7fffffff) throw Core::ArgumentOutOfRangeException("sample");
    // The scratch buffer belongs to the caller and is reused, so length and sample go out in one
    // write without allocating each time. An empty sample sends just four zero bytes.
    if (scratch.size() < sample.size() + 4) scratch.resize(sample.size() + 4);
    Put32(scratch.data(), static_cast<int32_t>(sample.size()));
    if (!sample.empty()) std::memcpy(scratch.data() + 4, sample.data(), sample.size());
    stream.Write({scratch.data(), sample.size() + 4});
}

void WriteAudioFormat(Core::Stream& stream, int32_t negativeCount, std::span<const uint8_t, 16> format) {
    // The sign is what tells a format from a sample, whose leading length is never negative.
    if (negativeCount >= 0) throw Core::ArgumentOutOfRangeException("negativeCount");
    uint8_t packet[20];
    Put32(packet, negativeCount);
    std::memcpy(packet + 4, format.data(), 16);
    stream.Write(packet);
}

// Adds no type or length, so the receiver has to know the record's size.
void WriteFrameData(Core::Stream& stream, std::span<const uint8_t> record) { stream.Write(record); }

}  // namespace Halyard::Testing::Headset
