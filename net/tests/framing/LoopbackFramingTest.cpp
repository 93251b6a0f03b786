// Frames over a real TCP connection on 127.0.0.1, each side wrapped in an AesStream.
#include "TestStreams.h"

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/AesStream.h>
#include <Halyard/Networking/NetMessage.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace Halyard;
using namespace Halyard::Networking;
using HalyardTest::Pattern;

namespace {

// Gives each test a connected pair of encrypted streams. The raw sockets are kept beside the
// AesStreams that wrap them, so that a test can half-close the connection or count the writes
// beneath the encryption.
class LoopbackFraming : public ::testing::Test {
protected:
    void SetUp() override {
        auto [a, b] = HalyardTest::LoopbackPair();
        _clientSocket = a;
        _serverSocket = b;
        // Each direction is its own chain from the same key and IV, as on the channels.
        auto provider = std::make_shared<Interfaces::AesCryptoProvider>(Pattern(32, 3), Pattern(16, 9));
        _client = std::make_shared<AesStream>(a, provider);
        _server = std::make_shared<AesStream>(b, provider);
    }

    std::shared_ptr<HalyardTest::FdStream> _clientSocket, _serverSocket;
    std::shared_ptr<AesStream> _client, _server;
};

TEST_F(LoopbackFraming, PooledAndPrivateMessagesArriveIntactAsOneChunkEach) {
    // Sending needs its own thread: a socket write blocks once the buffers are full, and the
    // 5000000-byte frame could stall if nobody were reading.
    std::thread sender([&] {
        for (int32_t size : {0, 17, NetMessage::PooledCapacity - 5, 300000, 5000000}) {
            auto m = NetMessage::CreateOutgoing(MessageType::Thumbnail, size);
            // The size itself always goes first, so the payload is never shorter than 4 bytes:
            // size 0 arrives as 4 bytes, and size 17 as 4 bytes plus 13 of pattern.
            m->Writer().Write(int32_t(size));
            if (size > 4) m->Writer().Write(std::span<const uint8_t>(Pattern(size_t(size - 4))));
            m->WriteFrameTo(*_client);
        }
    });
    for (int32_t size : {0, 17, NetMessage::PooledCapacity - 5, 300000, 5000000}) {
        SCOPED_TRACE(size);
        auto m = NetMessage::ReceiveMessage(*_server);
        EXPECT_EQ(m->Type(), MessageType::Thumbnail);
        int32_t expectedLength = std::max(size, 4);
        ASSERT_EQ(m->PayloadLength(), expectedLength);
        // The 5 is the frame header, one type byte and four length bytes, which shares the pooled
        // capacity with the payload.
        EXPECT_EQ(m->IsPooled(), expectedLength + 5 <= NetMessage::PooledCapacity);
        EXPECT_EQ(m->Reader().ReadInt32(), size);
        if (size > 4) {
            auto rest = m->Payload().subspan(4);
            auto expected = Pattern(size_t(size - 4));
            EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin(), expected.end()));
        }
    }
    // The write counter is a plain integer, so it is read only after the sending thread has ended.
    sender.join();
    EXPECT_EQ(_clientSocket->Writes(), 5u);  // one frame, one chunk, one write
}

TEST_F(LoopbackFraming, HeaderSplitAcrossChunksStillYieldsTheFrame) {
    // The header 12, 0, 0, 0, 3 is cut inside its length field. The receiver has to keep reading
    // until it has all five bytes, and only then knows that three payload bytes follow.
    _client->Write(std::vector<uint8_t>{12, 0});
    _client->Write(std::vector<uint8_t>{0, 0, 3});
    _client->Write(std::vector<uint8_t>{'a', 'b', 'c'});
    auto m = NetMessage::ReceiveMessage(*_server);
    EXPECT_EQ(m->Type(), MessageType::UserSettingsPropertyChange);
    EXPECT_EQ(m->Reader().ReadString(3), "abc");
}

TEST_F(LoopbackFraming, PeerClosingGivesEndOfStreamAtAndInsideFrames) {
    NetMessage::CreateOutgoing(MessageType::StopVideo)->WriteFrameTo(*_client);
    _client->Write(std::vector<uint8_t>{54, 0, 0});  // a header cut after 3 bytes
    // A half-close lets the bytes already sent arrive first, so the complete StopVideo frame is
    // still received before the cut header fails.
    _clientSocket->ShutdownWrite();
    EXPECT_EQ(NetMessage::ReceiveMessage(*_server)->Type(), MessageType::StopVideo);
    EXPECT_THROW(NetMessage::ReceiveMessage(*_server), Core::EndOfStreamException);

    // The fixture's connection has already carried data, so a fresh pair covers a peer that closes
    // without sending a frame.
    auto [a, b] = HalyardTest::LoopbackPair();
    auto provider = std::make_shared<Interfaces::AesCryptoProvider>(Pattern(32, 3), Pattern(16, 9));
    AesStream reader(b, provider);
    a->ShutdownWrite();
    EXPECT_THROW(NetMessage::ReceiveMessage(reader), Core::EndOfStreamException);
}

TEST_F(LoopbackFraming, ConcurrentWritersNeverInterleaveFrames) {
    constexpr int Writers = 4, PerWriter = 150;
    // Only WriteFrameTo runs under this lock. Messages are taken and filled in parallel, which
    // also exercises the pool from several threads.
    std::mutex writeLock;  // the connection's write lock
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < PerWriter; ++i) {
                // Sizes that cross the pooled/private boundary now and then.
                int32_t size = (i % 10 == 9) ? 140000 : 8 + (i * 37) % 3000;
                auto m = NetMessage::CreateOutgoing(MessageType::VideoList, size);
                m->Writer().Write(int32_t(w));
                m->Writer().Write(int32_t(i));
                // Two int32 values take the first 8 bytes, which is why sizes start at 8. The seed
                // depends on writer and index, so bytes from another frame would show up as a
                // mismatch.
                m->Writer().Write(std::span<const uint8_t>(Pattern(size_t(size - 8), uint8_t(w * 7 + i))));
                std::lock_guard lock(writeLock);
                m->WriteFrameTo(*_client);
            }
        });
    // Frames of different writers may arrive in any order, but those of one writer must arrive as
    // 0, 1, 2 and so on. next holds the index expected from each.
    std::vector<int> next(Writers, 0);
    for (int k = 0; k < Writers * PerWriter; ++k) {
        auto m = NetMessage::ReceiveMessage(*_server);
        int32_t w = m->Reader().ReadInt32(), i = m->Reader().ReadInt32();
        ASSERT_TRUE(w >= 0 && w < Writers);
        ASSERT_EQ(i, next[w]++);
        auto expected = Pattern(size_t(m->PayloadLength() - 8), uint8_t(w * 7 + i));
        auto rest = m->Payload().subspan(8);
        ASSERT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin(), expected.end()));
    }
    // Joining comes after all 600 frames are read; joining first could block for good, with
    // writers waiting for buffer space.
    for (auto& t : threads) t.join();
}

}  // namespace
