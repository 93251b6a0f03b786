// The data and audio channels' packets, byte for byte, read by the headset library's readers.
#include "ChannelPair.h"

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/NetAudioClient.h>
#include <Halyard/Networking/NetDataClient.h>
#include <Halyard/Testing/Headset/MediaPacketReaders.h>

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

using namespace Halyard::Networking;
using namespace Halyard::Networking::Testing;
using namespace Halyard::Testing::Headset;
using namespace Halyard::Core;
using namespace std::chrono_literals;

namespace {

// Sends packets with the streamer's data and audio clients and reads them with the headset
// library's readers, and the other way round, over a connected loopback pair. ChannelPairTest sets
// up the pair, and each test runs once plain and once through AES. Small scripted sources take the
// place of files and converters, to control when a read comes up empty, fails or ends. Several
// tests finish by sending one more short packet: if the transfer before it had written a byte too
// many or too few, that packet would not be recognised.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(n);
    // The sum wraps at 256: seed 1 gives 1, 8, 15 up to 253, then 4. As 7 is odd, the sequence
    // repeats only after 256 bytes, so lost or shifted bytes show up in a comparison.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// A source that hands out scripted reads (0 means "nothing yet").
class ScriptedStream final : public Stream {
public:
    explicit ScriptedStream(std::vector<std::vector<uint8_t>> reads) : _reads(std::move(reads)) {}
    size_t Read(std::span<uint8_t> buffer) override {
        // Once the script is used up the stream goes on reporting "nothing yet"; it has no way to
        // signal its end, so the sender depends on the done flag.
        if (_next >= _reads.size()) return 0;
        auto& piece = _reads[_next++];
        // A piece is copied whole and never split over two reads, so it has to fit the caller's
        // buffer. Empty pieces skip the copy, as an empty vector may have a null data pointer.
        if (!piece.empty()) std::memcpy(buffer.data(), piece.data(), piece.size());
        ++ReadCalls;
        return piece.size();
    }
    void Write(std::span<const uint8_t>) override { throw NotSupportedException("read only"); }
    int ReadCalls = 0;

private:
    std::vector<std::vector<uint8_t>> _reads;
    size_t _next = 0;
};

}  // namespace

// TEST_P uses the fixture's class name as the suite name, so each client type gets a named
// subclass of the template.
class DataChannelTest : public ChannelPairTest<NetDataClient> {};
class AudioChannelTest : public ChannelPairTest<NetAudioClient> {};
// The parameter decides whether both ends use AES. RouteName turns it into the end of the test
// name, as in Routes/DataChannelTest.FrameDataRecordsAreReadWhole/Aes.
INSTANTIATE_TEST_SUITE_P(Routes, DataChannelTest, ::testing::Values(false, true), RouteName);
INSTANTIATE_TEST_SUITE_P(Routes, AudioChannelTest, ::testing::Values(false, true), RouteName);

TEST_P(DataChannelTest, TheProbeCarriesItsCountThenRandomBytes) {
    // Larger than the socket buffers: the headset reads while the streamer writes.
    std::thread sender([&] { Client().SendBitrateData(5000000); });
    DataChannelReader reader;
    auto probe = reader.ReadBitrateProbe(Headset());
    // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    sender.join();
    ASSERT_EQ(5000000u, probe.size());
    // Random bytes: not all equal, and every byte value shows up.
    std::array<int, 256> seen{};
    // With 5,000,000 bytes each value is expected about 19,500 times, so a count of zero is not
    // bad luck but a sign that the bytes are not random.
    for (uint8_t b : probe) seen[b]++;
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n > 0; }));

    // A count of zero is a complete packet. Reading it as empty also shows that the large probe
    // left nothing behind in the stream.
    Client().SendBitrateData(0);
    EXPECT_TRUE(reader.ReadBitrateProbe(Headset()).empty());
}

TEST_P(DataChannelTest, EveryTransferPacketArrivesByteExact) {
    auto file = Pattern(200000);
    MemoryStream full(file);
    // All four packets are written on this thread before the headset reads any. A much larger file
    // would need a sender thread, as the probe has.
    Client().SendFullVideo(full, static_cast<int64_t>(file.size()));
    MemoryStream empty;
    Client().SendFullVideo(empty, 0);
    // The source holds 1000 bytes but 600 are asked for, so only the first 600 may go out.
    MemoryStream header(Pattern(1000, 9));
    Client().SendVideoHeader(header, 600);
    Client().SendVideoOpenFailure();

    DataChannelReader reader;
    auto packet = reader.Read(Headset());
    EXPECT_EQ(DataPacketType::FullVideo, packet.Type);
    ASSERT_EQ(200000, packet.Length);
    std::vector<uint8_t> received;
    // For a full video the reader returns just type and length; the body has to be drained here
    // before the next packet can be read.
    reader.ReadFullVideoBody(Headset(), packet.Length,
                             [&](auto piece) { received.insert(received.end(), piece.begin(), piece.end()); });
    EXPECT_EQ(file, received);

    packet = reader.Read(Headset());
    EXPECT_EQ(DataPacketType::FullVideo, packet.Type);
    EXPECT_EQ(0, packet.Length);

    packet = reader.Read(Headset());
    EXPECT_EQ(DataPacketType::VideoHeader, packet.Type);
    auto expected = Pattern(1000, 9);
    EXPECT_EQ(std::vector<uint8_t>(expected.begin(), expected.begin() + 600),
              std::vector<uint8_t>(packet.Data.begin(), packet.Data.end()));

    EXPECT_EQ(DataPacketType::VideoOpenFailure, reader.Read(Headset()).Type);
}

TEST_P(DataChannelTest, AVideoStreamWaitsOnEmptyReadsAndEndsWhenTheSourceIsDone) {
    auto bytes = Pattern(10, 3);
    // Three empty reads come before the ten bytes. They must neither end the stream nor produce
    // empty chunks, since the packet read after the start has to be the chunk with data.
    ScriptedStream source({{}, {}, {}, bytes});
    std::atomic<bool> done{false};
    // The call returns only after the done flag is set, so it needs its own thread while this one
    // reads. The announced 1234 is just carried in the start packet; ten bytes follow it.
    std::thread sender([&] { Client().SendVideoStream(source, 1234, {}, done); });
    DataChannelReader reader;
    auto start = reader.Read(Headset());
    EXPECT_EQ(DataPacketType::VideoStreamStart, start.Type);
    EXPECT_EQ(1234, start.Length);
    auto chunk = reader.Read(Headset());
    EXPECT_EQ(DataPacketType::VideoStreamChunk, chunk.Type);
    EXPECT_EQ(bytes, std::vector<uint8_t>(chunk.Data.begin(), chunk.Data.end()));
    done = true;
    // The sender has to be finished before this thread writes on the same client, or the two could
    // write at once.
    sender.join();
    // Nothing else was written: the next packet is the one sent now.
    Client().SendVideoOpenFailure();
    EXPECT_EQ(DataPacketType::VideoOpenFailure, reader.Read(Headset()).Type);
}

TEST_P(DataChannelTest, AConverterFinishingDuringAnEmptyReadStillSendsItsLastBytes) {
    // The converter writes its last bytes and sets the done flag while a read is finding nothing:
    // that empty read came before the flag, so the bytes it missed must still go out.
    class FinishesInsideARead final : public Stream {
    public:
        FinishesInsideARead(std::atomic<bool>& done, std::vector<uint8_t> last) : _done(done), _last(std::move(last)) {}
        size_t Read(std::span<uint8_t> buffer) override {
            // The first read sets the flag and still reports nothing; the last bytes appear from
            // the second read on. The sender therefore has to read once more after seeing the
            // flag.
            if (!_finished) {
                _finished = true;
                _done = true;
                return 0;
            }
            size_t n = std::min(buffer.size(), _last.size());
            std::memcpy(buffer.data(), _last.data(), n);
            // Bytes already handed out are dropped, so a smaller buffer gets the rest on later
            // reads, and then 0.
            _last.erase(_last.begin(), _last.begin() + static_cast<std::ptrdiff_t>(n));
            return n;
        }
        void Write(std::span<const uint8_t>) override { throw NotSupportedException("read only"); }

    private:
        std::atomic<bool>& _done;
        std::vector<uint8_t> _last;
        bool _finished = false;
    };
    std::atomic<bool> done{false};
    auto last = Pattern(777, 4);
    FinishesInsideARead source(done, last);
    // No thread is needed here, because the source sets the flag itself and the call comes to an
    // end on its own.
    Client().SendVideoStream(source, 777, {}, done);
    Client().SendVideoOpenFailure();

    DataChannelReader reader;
    EXPECT_EQ(DataPacketType::VideoStreamStart, reader.Read(Headset()).Type);
    auto chunk = reader.Read(Headset());
    // A sender that stopped as soon as it saw the flag would send no chunk, and the open-failure
    // packet would be read here instead.
    ASSERT_EQ(DataPacketType::VideoStreamChunk, chunk.Type) << "the end of the file was lost";
    EXPECT_EQ(last, std::vector<uint8_t>(chunk.Data.begin(), chunk.Data.end()));
    EXPECT_EQ(DataPacketType::VideoOpenFailure, reader.Read(Headset()).Type);
}

TEST_P(DataChannelTest, AFullVideoSendsExactlyTheAnnouncedLength) {
    // A source longer than announced: only the announced bytes go, and the next packet is whole.
    auto file = Pattern(250000, 2);
    MemoryStream longer(file);
    Client().SendFullVideo(longer, 100000);
    Client().SendVideoOpenFailure();
    DataChannelReader reader;
    auto packet = reader.Read(Headset());
    ASSERT_EQ(100000, packet.Length);
    std::vector<uint8_t> received;
    reader.ReadFullVideoBody(Headset(), packet.Length,
                             [&](auto piece) { received.insert(received.end(), piece.begin(), piece.end()); });
    // The other 150,000 bytes stay in the source, and a longer source is no error: the channel
    // remains connected.
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 100000), received);
    EXPECT_EQ(DataPacketType::VideoOpenFailure, reader.Read(Headset()).Type);
    EXPECT_EQ(ConnectionStatus::ConnectedToPeer, Client().Status());
}

TEST_P(DataChannelTest, AFullVideoWhoseSourceEndsEarlyDisconnects) {
    // The headset counts the announced bytes: a short file would make it read the next packet as
    // file content, so the channel goes down instead.
    StatusRecorder recorder(Client());
    MemoryStream shorter(Pattern(1000));
    EXPECT_THROW(Client().SendFullVideo(shorter, 90000), EndOfStreamException);
    EXPECT_EQ(ConnectionStatus::Disconnected, Client().Status());
    // The failure must be announced once, even though the send both disconnects and throws.
    EXPECT_EQ(1u, recorder.Count(ConnectionStatus::Disconnected));
}

TEST_P(DataChannelTest, AFullVideoCancelledByTheHeadsetMidwayEndsQuietly) {
    // The download is cancelled while the source is read: the source reports it as a cancellation.
    class CancelledAfterOnePiece final : public Stream {
    public:
        size_t Read(std::span<uint8_t> buffer) override {
            // The first read fills the whole buffer and every later one throws, so the
            // cancellation falls after the announced length has been written and content has been
            // read.
            if (_reads++ > 0) throw OperationCanceledException();
            std::memset(buffer.data(), 5, buffer.size());
            return buffer.size();
        }
        void Write(std::span<const uint8_t>) override {}

    private:
        int _reads = 0;
    } source;
    EXPECT_NO_THROW(Client().SendFullVideo(source, 1000000));
    // Unlike a source that ends early or fails, a cancellation leaves the channel up, even with
    // less sent than the header announced.
    EXPECT_EQ(ConnectionStatus::ConnectedToPeer, Client().Status());
    DataChannelReader reader;
    EXPECT_EQ(1000000, reader.Read(Headset()).Length);
}

TEST_P(DataChannelTest, ACancelledFullVideoEndsQuietlyAndKeepsTheChannel) {
    CancellationTokenSource cancel;
    // Cancelled before the send begins. The packet header with its length of 100 is still written,
    // as the read below shows.
    cancel.Cancel();
    MemoryStream source(Pattern(100));
    Client().SendFullVideo(source, 100, cancel.Token());
    EXPECT_EQ(ConnectionStatus::ConnectedToPeer, Client().Status());
    DataChannelReader reader;
    auto packet = reader.Read(Headset());
    EXPECT_EQ(DataPacketType::FullVideo, packet.Type);
    EXPECT_EQ(100, packet.Length);
}

TEST_P(DataChannelTest, AFailingSourceDisconnectsAndIsRethrown) {
    // The overrides are private here but still get called, because access is checked against
    // Stream, the type the client calls them through.
    class Failing final : public Stream {
        size_t Read(std::span<uint8_t>) override { throw IOException("disk gone"); }
        void Write(std::span<const uint8_t>) override {}
    } failing;
    StatusRecorder recorder(Client());
    // The source's own exception type has to reach the caller, not one that the channel puts in
    // its place.
    EXPECT_THROW(Client().SendFullVideo(failing, 10), IOException);
    EXPECT_EQ(ConnectionStatus::Disconnected, Client().Status());
    EXPECT_EQ(1u, recorder.Count(ConnectionStatus::Disconnected));
}

TEST_P(DataChannelTest, FrameDataRecordsAreReadWhole) {
    auto record = Pattern(296, 5);
    WriteFrameData(Headset(), record);
    // Two records are written back to back, so a read that took more or less than 296 bytes would
    // spoil the second.
    WriteFrameData(Headset(), Pattern(296, 6));
    std::array<uint8_t, 296> first{}, second{};
    Client().ReadFrameData(first);
    Client().ReadFrameData(second);
    EXPECT_TRUE(std::equal(record.begin(), record.end(), first.begin()));
    // The last byte is enough to tell the records apart: 6 + 295 * 7 = 2071, which wraps to 23,
    // while the first record ends in 22.
    EXPECT_EQ(Pattern(296, 6)[295], second[295]);

    // The channel ending inside a record is an end-of-stream error.
    auto partial = Pattern(100);
    Headset().Write(partial);
    // Closes only the sending side, so the 100 bytes still arrive, followed by the end of the
    // stream. A reset could throw them away.
    CloseHeadset();
    EXPECT_THROW(Client().ReadFrameData(first), EndOfStreamException);
}

TEST_P(DataChannelTest, WritesOnADownChannelDoNothing) {
    Client().Disconnect();
    MemoryStream source(Pattern(10));
    EXPECT_NO_THROW(Client().SendFullVideo(source, 10));
    EXPECT_NO_THROW(Client().SendVideoOpenFailure());
    EXPECT_NO_THROW(Client().SendBitrateData(100));
    // The source was not even read: the send gives up before it takes anything from it.
    EXPECT_EQ(0, source.Position());
}

TEST_P(AudioChannelTest, SamplesTravelBothWays) {
    auto sample = Pattern(960, 2);
    Client().WriteSample(sample.data(), static_cast<int32_t>(sample.size()));
    // A sample of length zero is still written as a packet, which the headset reads as an empty
    // sample.
    Client().WriteSample(sample.data(), 0);
    AudioChannelReader reader;
    auto got = reader.ReadSample(Headset());
    EXPECT_EQ(sample, std::vector<uint8_t>(got.begin(), got.end()));
    EXPECT_TRUE(reader.ReadSample(Headset()).empty());

    std::vector<uint8_t> scratch;
    auto mic = Pattern(320, 4);
    WriteMicrophoneSample(Headset(), mic, scratch);
    // An empty sample and then a format record sit between two real samples, so the reads below
    // must step over both without losing their place.
    WriteMicrophoneSample(Headset(), {}, scratch);
    const std::array<uint8_t, 16> format{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    WriteAudioFormat(Headset(), -1, format);
    WriteMicrophoneSample(Headset(), mic, scratch);

    std::span<const uint8_t> read;
    ASSERT_EQ(320, Client().ReadSample(read));
    EXPECT_EQ(mic, std::vector<uint8_t>(read.begin(), read.end()));
    EXPECT_EQ(0, Client().ReadSample(read));
    EXPECT_EQ(0, Client().ReadSample(read));  // the format record is skipped
    // This shows that the format record was consumed whole; had its 16 bytes been left unread,
    // they would be taken for the start of this sample.
    ASSERT_EQ(320, Client().ReadSample(read));
    EXPECT_EQ(mic, std::vector<uint8_t>(read.begin(), read.end()));
}

TEST_P(AudioChannelTest, AnOverlongMicrophoneSampleIsRefusedBeforeAllocating) {
    // 2 GiB: a length the streamer must never allocate for.
    uint8_t header[4] = {0x7f, 0xff, 0xff, 0xff};
    // Only the length is sent, highest byte first: 0x7fffffff is 2,147,483,647, the largest
    // positive int32. No body follows, so a client that accepted the length would wait for data
    // instead of throwing.
    Headset().Write(header);
    std::span<const uint8_t> read;
    EXPECT_THROW(Client().ReadSample(read), InvalidDataException);
    EXPECT_EQ(ConnectionStatus::Disconnected, Client().Status());
}

TEST_P(AudioChannelTest, AFailedWriteDisconnectsOnceAndReportsNothing) {
    StatusRecorder recorder(Client());
    // The reset makes later writes fail, which an orderly close of the headset's sending side
    // would not do.
    ResetHeadset();
    auto sample = Pattern(64 * 1024);
    // A write can still succeed locally before the reset has been noticed, so it is repeated until
    // the status changes. An exception from WriteSample would fail the test here.
    ASSERT_TRUE(WaitUntil([&] {
        Client().WriteSample(sample.data(), static_cast<int32_t>(sample.size()));
        return Client().Status() == ConnectionStatus::Disconnected;
    }));
    // Later writes on the dead channel are dropped without a second status.
    Client().WriteSample(sample.data(), 10);
    EXPECT_EQ(1u, recorder.Count(ConnectionStatus::Disconnected));
}
