// The video channel's packets, byte for byte, and concurrent writers on one channel.
#include "ChannelPair.h"

#include <Halyard/Networking/NetVideoClient.h>
#include <Halyard/Testing/Headset/MediaPacketReaders.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace Halyard::Networking;
using namespace Halyard::Networking::Testing;
using namespace Halyard::Testing::Headset;
using namespace Halyard::Core;
using namespace std::chrono_literals;

namespace {

// Copies the record's object representation, padding bytes included, so comparing an image with a
// received header also checks the padding. This only holds for trivially copyable records.
template <class Record>
std::vector<uint8_t> Image(const Record& record) {
    std::vector<uint8_t> bytes(sizeof(Record));
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return bytes;
}

// WriteFrame gets a bare data pointer, so DataLength is what tells it the payload size and has to
// match the buffer passed beside it.
FrameMetadataV2 DesktopFrame(int32_t index, int32_t length) {
    FrameMetadataV2 metadata(1000 + index, index, StreamingSource::Desktop, 0, 0, 0, false);
    metadata.DataLength = length;
    return metadata;
}

// Byte i is (index * 31 + i) modulo 256: index 8 starts at 248 and wraps to 0 at the ninth byte.
// The pattern depends on index and length alone, so a reader can rebuild it from the received
// metadata.
std::vector<uint8_t> FrameBytes(int32_t index, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(index * 31 + i);
    return bytes;
}

}  // namespace

class VideoChannelTest : public ChannelPairTest<NetVideoClient> {};
// Each TEST_P below runs twice, once with false and once with true as its parameter.
INSTANTIATE_TEST_SUITE_P(Routes, VideoChannelTest, ::testing::Values(false, true), RouteName);

TEST_P(VideoChannelTest, FramesAndFormatsArriveByteExact) {
    struct Case {
        const char* name;
        bool v2;
        int32_t length;
    };
    const Case cases[] = {
        {"v2 empty", true, 0}, {"v2 frame", true, 70000}, {"v1 empty", false, 0}, {"v1 frame", false, 1234}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The length doubles as the pattern's index, so the two frame cases also differ in
        // content.
        auto data = FrameBytes(c.length, static_cast<size_t>(c.length));
        auto v2 = DesktopFrame(7, c.length);
        FrameMetadata v1(v2);
        if (c.v2) Client().WriteFrame(v2, data.data());
        else Client().WriteFrame(v1, data.data());
        // 4294967298 is 2^32 + 2; a field cut to 32 bits would come back as 2. Sending a format
        // after the frame also shows a wrong frame length, as the second read would start at the
        // wrong byte.
        VideoFormat format(StreamingSource::VideoFile, VideoCodec::HEVC, 30, 1920, 1080, int64_t(4294967298));
        Client().WriteVideoFormat(format);

        // Both header versions travel under type byte 0, so the reader has to be told which one to
        // expect.
        VideoChannelReader reader(c.v2);
        auto frame = reader.Read(Headset());
        EXPECT_EQ(VideoPacketType::Frame, frame.Type);
        EXPECT_EQ(c.v2 ? Image(v2) : Image(v1), frame.Header);
        EXPECT_EQ(data, std::vector<uint8_t>(frame.Data.begin(), frame.Data.end()));
        auto packet = reader.Read(Headset());
        EXPECT_EQ(VideoPacketType::Format, packet.Type);
        EXPECT_EQ(format, packet.As<VideoFormat>());
        EXPECT_EQ(Image(format), packet.Header);
    }
}

TEST(VideoChannelWire, AnEmptyFrameIsTheTypeByteAndTheHeaderOnly) {
    for (bool v2 : {true, false}) {
        SCOPED_TRACE(v2 ? "v2" : "v1");
        int port = FreePort();
        NetVideoClient client(AnyOn(port), FastTimings());
        auto connect = client.ConnectToLocalPeerAsync(nullptr, IPAddress::Any(), {}, port, false);
        auto socket = DialRaw(LoopbackOn(port));
        // The wait comes after the dial because this same thread plays the peer the client is
        // waiting for.
        connect.Get();
        auto metadata = DesktopFrame(3, 0);
        if (v2) client.WriteFrame(metadata, nullptr);
        else client.WriteFrame(FrameMetadata(metadata), nullptr);
        client.WriteVideoFormat(VideoFormat(640, 480));
        const size_t header = v2 ? 160 : 96;
        // Two type bytes, the frame header and a 36-byte format header: 198 bytes for v2, 134 for
        // v1.
        std::vector<uint8_t> wire(1 + header + 1 + 36);
        SocketStream(socket).ReadExactly(wire);
        EXPECT_EQ(0, wire[0]);
        EXPECT_EQ(2, wire[1 + header]);  // the next packet starts right after the header
        // Padding is zero on the wire.
        EXPECT_EQ(0, wire[1 + 13] | wire[1 + 14] | wire[1 + 15]);
        // The format header begins at 2 + header, so these are its offsets 1 to 3, wire[163] to
        // wire[165] for v2. The OR is zero only if all three bytes are.
        EXPECT_EQ(0, wire[2 + header + 1] | wire[2 + header + 2] | wire[2 + header + 3]);
    }
}

TEST_P(VideoChannelTest, ConcurrentWritersNeverInterleavePackets) {
    constexpr int writers = 3, frames = 60;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < frames; ++i) {
                // Leaves room for 1000 frames per writer, so dividing by 1000 gives the writer
                // back: 2059 belongs to writer 2.
                int32_t index = w * 1000 + i;
                // Sizes run from 3000 to 4003 bytes, so packets differ in length as well as
                // content and a mixed-up stream fails the comparison.
                auto data = FrameBytes(index, 3000 + static_cast<size_t>(i) * 17);
                Client().WriteFrame(DesktopFrame(index, static_cast<int32_t>(data.size())), data.data());
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < frames; ++i) Client().WriteVideoFormat(VideoFormat(100 + i, 200));
    });
    VideoChannelReader reader(true);
    VideoPacket packet;
    std::array<int, writers> seen{};
    int formats = 0;
    for (int n = 0; n < writers * frames + frames; ++n) {
        reader.Read(Headset(), packet);
        if (packet.Type == VideoPacketType::Format) {
            ++formats;
            continue;
        }
        auto metadata = packet.As<FrameMetadataV2>();
        auto expected = FrameBytes(metadata.FrameIndex, static_cast<size_t>(metadata.DataLength));
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), packet.Data.begin(), packet.Data.end()));
        ++seen[metadata.FrameIndex / 1000];
    }
    // Joined only after all 240 packets are read: the frames alone carry about 630 KB, and writers
    // could block on full socket buffers if nobody were reading.
    for (auto& t : threads) t.join();
    EXPECT_EQ(frames, formats);
    for (int s : seen) EXPECT_EQ(frames, s);
}

TEST_P(VideoChannelTest, AFailedWriteDisconnectsOnceAndWritesOnADownChannelAreDropped) {
    // Subscribed before the reset so that the disconnect cannot be missed.
    StatusRecorder recorder(Client());
    ResetHeadset();
    auto data = FrameBytes(1, 256 * 1024);
    auto metadata = DesktopFrame(1, static_cast<int32_t>(data.size()));
    // Repeated because a write can still succeed after the peer has gone, as long as the kernel
    // accepts the bytes; the failure may only show on a later one.
    ASSERT_TRUE(WaitUntil([&] {
        Client().WriteFrame(metadata, data.data());
        return Client().Status() == ConnectionStatus::Disconnected;
    }));
    Client().WriteFrame(metadata, data.data());
    Client().WriteVideoFormat(VideoFormat::Default());
    EXPECT_EQ(1u, recorder.Count(ConnectionStatus::Disconnected));
}
