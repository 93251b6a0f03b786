// Downloads on a real data channel over loopback: a playable file goes out whole, a converted one
// as a stream of chunks followed by the header the converter rewrote at its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <Halyard/FFmpeg/MediaReader.h>
#include <Halyard/Networking/NetDataClient.h>
#include <Halyard/Networking/Socket.h>
#include <Halyard/Networking/Testing/FreePort.h>

#include "MediaTestSupport.h"

namespace Halyard::FFmpeg {
namespace {

using namespace std::chrono_literals;
using Networking::IPAddress;
using Networking::IPEndPoint;
using Networking::NetDataClient;
using Networking::Socket;
using Networking::Testing::FreePort;

// A data client connected on the local route to a raw headset socket that records every byte.
class DataChannel : public ::testing::Test {
protected:
    void SetUp() override {
        const int port = FreePort();
        _client = std::make_unique<NetDataClient>(IPEndPoint{IPAddress::Any(), port});
        auto connect = _client->ConnectToLocalPeerAsync(nullptr, IPAddress::Any(), {}, port, false);
        _headset = Socket::CreateTcp();
        _headset->Connect({IPAddress::Loopback(), port}, 5000);
        // Waiting comes only after the headset has connected: waiting first would block on a
        // connection that this same thread has yet to make.
        ASSERT_TRUE(connect.Wait(5000ms));
        connect.Get();
        // The thread appends to _received without a lock, so the tests read that vector only
        // through Finish, after the join.
        _reader = std::thread([this] {
            std::vector<uint8_t> buffer(65536);
            for (;;) {
                size_t n = 0;
                try {
                    // A receive that throws ends the thread like a zero-byte read does; an
                    // exception leaving the thread function would terminate the whole test
                    // program.
                    n = _headset->Receive(buffer);
                } catch (...) {
                    return;
                }
                if (n == 0) return;
                _received.insert(_received.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
            }
        });
    }
    // Ends the connection and hands back everything the headset received.
    std::vector<uint8_t> Finish() {
        // Closing the client comes before the join, because the thread leaves its loop only when
        // the connection ends or fails.
        _client->Dispose();
        // The thread is no longer joinable when TearDown calls this again after the test body did.
        if (_reader.joinable()) _reader.join();
        return _received;
    }
    void TearDown() override {
        // A failed ASSERT returns from the test before its own Finish, and destroying a thread
        // that is still joinable would terminate the program.
        Finish();
        _headset->Dispose();
    }
    std::unique_ptr<NetDataClient> _client;
    std::shared_ptr<Socket> _headset;
    std::thread _reader;
    std::vector<uint8_t> _received;
};

uint64_t BigEndian(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint64_t v = 0;
    // Each step shifts the earlier bytes up: 00 00 01 02 gives 0x0102, which is 258. Reading past
    // the end throws through at().
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
    return v;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DataChannel, PlayableFileGoesOutWhole) {
    const std::string file = Testing::H264AacFile();
    MediaReader reader(file, 0);
    ASSERT_FALSE(reader.TranscodingArguments().has_value());
    reader.SendVideo(*_client, {});
    const auto got = Finish();
    const auto expected = FileBytes(file);
    // One type byte and an eight-byte length come before the file's bytes.
    ASSERT_GE(got.size(), 9u);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(BigEndian(got, 1, 8), expected.size());
    // With both end iterators given, equal also fails on missing or extra bytes.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin() + 9, got.end()));
}

TEST_F(DataChannel, ConvertedFileStreamsChunksThenItsFinalHeader) {
    const std::string file = Testing::Mpeg4Mp3File();
    MediaReader reader(file, 0);
    ASSERT_TRUE(reader.TranscodingArguments().has_value());
    reader.SendVideo(*_client, {});
    const auto got = Finish();

    ASSERT_GE(got.size(), 9u);
    ASSERT_EQ(got[0], 1);
    // The length field carries the size of the source file, not of the converted output.
    EXPECT_EQ(BigEndian(got, 1, 8), std::filesystem::file_size(file));
    std::vector<uint8_t> output;
    size_t at = 9;
    while (at < got.size() && got[at] == 2) {
        // A chunk is the byte 2, a four-byte length and the payload. With 10 payload bytes at
        // offset 9, the data starts at 14 and the next record at 24.
        const size_t n = BigEndian(got, at + 1, 4);
        ASSERT_GT(n, 0u);
        output.insert(output.end(), got.begin() + static_cast<long>(at + 5),
                      got.begin() + static_cast<long>(at + 5 + n));
        at += 5 + n;
    }
    ASSERT_LT(at, got.size());
    ASSERT_EQ(got[at], 3);
    const size_t headerSize = BigEndian(got, at + 1, 4);
    ASSERT_GT(headerSize, 0u);
    // Equality means the header is the last record, with nothing sent behind it.
    ASSERT_EQ(got.size(), at + 5 + headerSize);
    // The copy below writes into output without growing it, so the header must fit.
    ASSERT_LE(headerSize, output.size());
    // The headset lays the final header over the start of what it received.
    std::copy(got.begin() + static_cast<long>(at + 5), got.end(), output.begin());

    Testing::TempFolder folder;
    const std::string rebuilt = folder.File("rebuilt.mkv");
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the next reader opens the file.
    std::ofstream(rebuilt, std::ios::binary)
        .write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(output.size()));
    MediaReader check(rebuilt, 0);
    EXPECT_EQ(check.Codec(), VideoCodec::H264);
    const VideoFormat& f = check.Format();
    // The duration in microseconds is split over two 32-bit fields. The unsigned cast matters once
    // the low half has its top bit set: 3000000000 is stored as -1294967296 in BoundsY, and sign
    // extension would overwrite the high half.
    const int64_t duration = (int64_t{f.BoundsX} << 32) | static_cast<uint32_t>(f.BoundsY);
    EXPECT_NEAR(duration, 3000000, 200000);
}

}  // namespace
}  // namespace Halyard::FFmpeg
