#pragma once
// The headset's side of the media channels: readers for every packet the streamer writes on the
// video, data and audio channels, and writers for what the headset sends back (per-frame input
// records, microphone samples). Every length from the streamer is bounded before anything is
// allocated; a length outside its bound is invalid data.
#include <Halyard/Core/Stream.h>
#include <Halyard/Networking/DataPacketType.h>
#include <Halyard/Networking/VideoPacketType.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace Halyard::Testing::Headset {

struct ReaderLimits {
    size_t MaxFrameLength = 64u << 20;       // one encoded frame
    size_t MaxProbeLength = 64u << 20;       // the bandwidth probe
    size_t MaxChunkLength = 4u << 20;        // one file-stream chunk or header
    size_t MaxAudioSampleLength = 1u << 20;  // one batch of system-audio samples
};

// One video-channel packet. Header holds the record image: 36 bytes for a format, 96 or 160 for
// a frame; Data views the frame's encoded bytes (valid until the next read).
struct VideoPacket {
    Networking::VideoPacketType Type = Networking::VideoPacketType::Frame;
    std::vector<uint8_t> Header;
    std::span<const uint8_t> Data;

    // The header as its record (VideoFormat, FrameMetadata or FrameMetadataV2).
    template <class Record>
    requires std::is_trivially_copyable_v<Record> Record As()
    const {
        if (Header.size() != sizeof(Record)) throw std::invalid_argument("header size does not match the record");
        Record record;
        std::memcpy(&record, Header.data(), sizeof(Record));
        return record;
    }
};

class VideoChannelReader {
public:
    static constexpr size_t FormatSize = 36;
    static constexpr size_t MetadataSize = 96;
    static constexpr size_t MetadataV2Size = 160;

    // useMetadataV2: the headset asked for the newer frame header.
    explicit VideoChannelReader(bool useMetadataV2, ReaderLimits limits = {});
    VideoPacket Read(Core::Stream& stream);
    // Reads into caller-owned storage without allocating after the first frames.
    void Read(Core::Stream& stream, VideoPacket& packet);

private:
    bool _v2;
    ReaderLimits _limits;
    std::vector<uint8_t> _data;
};

// One data-channel packet. For FullVideo the Length bytes of the file follow raw; read them with
// ReadFullVideoBody. For chunks and headers Data views the bytes.
struct DataPacket {
    Networking::DataPacketType Type = Networking::DataPacketType::FullVideo;
    int64_t Length = 0;  // FullVideo and VideoStreamStart: the announced size; chunk, header: n
    std::span<const uint8_t> Data;
};

class DataChannelReader {
public:
    explicit DataChannelReader(ReaderLimits limits = {});
    // The bandwidth probe, the first thing on the channel: returns the count and views the bytes.
    std::span<const uint8_t> ReadBitrateProbe(Core::Stream& stream);
    DataPacket Read(Core::Stream& stream);
    // Streams the raw body of a FullVideo transfer into sink, in pieces.
    void ReadFullVideoBody(Core::Stream& stream, int64_t length,
                           const std::function<void(std::span<const uint8_t>)>& sink);

private:
    ReaderLimits _limits;
    std::vector<uint8_t> _buffer;
};

class AudioChannelReader {
public:
    explicit AudioChannelReader(ReaderLimits limits = {});
    // One batch of system-audio samples: [n: Int32][n bytes].
    std::span<const uint8_t> ReadSample(Core::Stream& stream);

private:
    ReaderLimits _limits;
    std::vector<uint8_t> _buffer;
};

// [n: Int32][n bytes] in one write.
void WriteMicrophoneSample(Core::Stream& stream, std::span<const uint8_t> sample, std::vector<uint8_t>& scratch);
// A negative count followed by a 16-byte audio format record, in one write.
void WriteAudioFormat(Core::Stream& stream, int32_t negativeCount, std::span<const uint8_t, 16> format);
// The 296-byte per-frame input record in one write.
void WriteFrameData(Core::Stream& stream, std::span<const uint8_t> record);

}  // namespace Halyard::Testing::Headset
