// The headset's packet readers refuse lengths beyond their bounds before allocating, and read
// well-formed streams exactly.
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Testing/Headset/MediaPacketReaders.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Halyard;
using namespace Halyard::Testing::Headset;

namespace {
// Builds the length fields as ReadInt32 expects them; values above 0x7FFFFFFF stand for negative
// lengths.
std::vector<uint8_t> Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// Copies the host's byte order, just as the video reader does for the length in a frame header.
std::vector<uint8_t> Le32(int32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
}  // namespace

// The length cases carry no payload behind the bad length. A reader that tried to read first would
// throw EndOfStreamException instead, so the exception type shows that the check comes before the
// read.
TEST(HeadsetReaders, HostileLengthsAreInvalidData) {
    ReaderLimits limits;
    limits.MaxFrameLength = limits.MaxProbeLength = limits.MaxChunkLength = limits.MaxAudioSampleLength = 1000;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::function<void(Core::Stream&)> read;
    };
    // Frame headers are zero except for the length, placed at offset 92 or 152. A reader looking
    // at the wrong offset would find 0, accept an empty frame and fail the test. The four bytes
    // after -1 fill up the longer header.
    const Case cases[] = {
        {"probe above bound", Be32(1001), [&](Core::Stream& s) { DataChannelReader(limits).ReadBitrateProbe(s); }},
        {"negative probe", Be32(0xFFFFFFFF), [&](Core::Stream& s) { DataChannelReader(limits).ReadBitrateProbe(s); }},
        {"chunk above bound", Join({{2}, Be32(5000)}), [&](Core::Stream& s) { DataChannelReader(limits).Read(s); }},
        {"header negative", Join({{3}, Be32(0x80000000)}), [&](Core::Stream& s) { DataChannelReader(limits).Read(s); }},
        {"negative file size", Join({{0}, std::vector<uint8_t>(8, 0xFF)}),
         [&](Core::Stream& s) { DataChannelReader(limits).Read(s); }},
        {"unknown data packet", {9}, [&](Core::Stream& s) { DataChannelReader(limits).Read(s); }},
        {"frame above bound", Join({{0}, std::vector<uint8_t>(92), Le32(2000)}),
         [&](Core::Stream& s) { VideoChannelReader(false, limits).Read(s); }},
        {"negative frame", Join({{0}, std::vector<uint8_t>(152), Le32(-1), std::vector<uint8_t>(4)}),
         [&](Core::Stream& s) { VideoChannelReader(true, limits).Read(s); }},
        {"unknown video packet", {1}, [&](Core::Stream& s) { VideoChannelReader(true, limits).Read(s); }},
        {"audio above bound", Be32(0x7FFFFFFF), [&](Core::Stream& s) { AudioChannelReader(limits).ReadSample(s); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh stream and reader, so no position or buffer carries over.
        Core::MemoryStream stream(c.bytes);
        EXPECT_THROW(c.read(stream), Core::InvalidDataException);
    }
}

TEST(HeadsetReaders, TruncatedPacketsEndTheStream) {
    // The header promises 10 bytes and 3 follow: the length passes its check and the payload read
    // runs out.
    const std::vector<uint8_t> frameStart = Join({{0}, std::vector<uint8_t>(92), Le32(10), {1, 2, 3}});
    Core::MemoryStream stream(frameStart);
    EXPECT_THROW(VideoChannelReader(false).Read(stream), Core::EndOfStreamException);
    Core::MemoryStream body(std::vector<uint8_t>(5));
    // Five of the six bytes can be delivered; the read after them returns 0, which has to throw
    // rather than loop or return as if complete.
    EXPECT_THROW(DataChannelReader().ReadFullVideoBody(body, 6, [](auto) {}), Core::EndOfStreamException);
}
