/*
 * Exercises NetMessage from creation through framing to receiving, including how messages return
 * to their pool. A frame is one type byte, a four-byte big-endian payload length and the payload,
 * and a message keeps header and payload together in one buffer. Sending tests write into a
 * PipeBuffer and inspect its bytes and write sizes. Receiving tests mostly use Frame and a
 * ScriptedStream, so that lengths can be wrong and reads can be short. Tests that compare message
 * pointers rely on a message going back to the pool when its owning pointer is destroyed.
 */
#include "TestStreams.h"

#include <Halyard/Core/CancellationToken.h>
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/NetMessage.h>

#include <gtest/gtest.h>

#include <set>

using namespace Halyard;
using namespace Halyard::Networking;
using HalyardTest::PipeBuffer;
using HalyardTest::ScriptedStream;

namespace {

// Builds a frame by hand. The length is passed apart from the payload so that a test can announce
// a negative or oversized value, or one that does not match the bytes that follow.
std::vector<uint8_t> Frame(uint8_t type, int32_t length, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f(5 + payload.size());
    uint32_t l = static_cast<uint32_t>(length);
    f[0] = type;
    // The highest byte goes first: 300000 is 0x000493E0 and becomes 0x00, 0x04, 0x93, 0xE0.
    for (int i = 0; i < 4; ++i) f[1 + i] = static_cast<uint8_t>(l >> (24 - 8 * i));
    std::copy(payload.begin(), payload.end(), f.begin() + 5);
    return f;
}

TEST(NetMessageTest, EmptyOutgoingMessageSendsTypeAndZeroLength) {
    auto m = NetMessage::CreateOutgoing(MessageType::UpdateAvailable);
    PipeBuffer out;
    m->WriteFrameTo(out);
    EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{6, 0, 0, 0, 0}));
    EXPECT_EQ(m->ToString(), "UpdateAvailable");
}

TEST(NetMessageTest, LargePayloadUsesAPrivateMessageSentInOneWrite) {
    auto m = NetMessage::CreateOutgoing(MessageType::Thumbnail, 300000);
    EXPECT_FALSE(m->IsPooled());
    // A private message is sized to fit: 300000 payload bytes plus the 5-byte header.
    EXPECT_EQ(m->Capacity(), 300005);
    auto payload = HalyardTest::Pattern(300000);
    m->Writer().Write(std::span<const uint8_t>(payload));
    PipeBuffer out;
    m->WriteFrameTo(out);
    ASSERT_EQ(out.WriteSizes(), std::vector<size_t>{300005});
    EXPECT_EQ(std::vector<uint8_t>(out.Bytes().begin(), out.Bytes().begin() + 5),
              (std::vector<uint8_t>{53, 0x00, 0x04, 0x93, 0xE0}));
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.Bytes().begin() + 5));
}

TEST(NetMessageTest, PooledMessageHoldsExactlyItsRoom) {
    auto m = NetMessage::CreateOutgoing(MessageType::VideoList);
    EXPECT_TRUE(m->IsPooled());
    // Length and capacity both include the 5-byte header, so this payload fills the message to its
    // last byte.
    std::vector<uint8_t> room(NetMessage::PooledCapacity - 5, 7);
    m->Writer().Write(std::span<const uint8_t>(room));
    EXPECT_THROW(m->Writer().Write(uint8_t(1)), Core::ArgumentException);
    EXPECT_EQ(m->Length(), NetMessage::PooledCapacity);
    // Three bytes are now free. "ab" needs 2 for its prefix and 2 for text, so it is refused
    // whole, while "a" needs exactly 3.
    m->SetLength(NetMessage::PooledCapacity - 3);
    EXPECT_THROW(m->Writer().Write("ab"), Core::ArgumentException);  // count fits, bytes would not
    EXPECT_EQ(m->Length(), NetMessage::PooledCapacity - 3);
    m->Writer().Write("a");
    EXPECT_EQ(m->Length(), NetMessage::PooledCapacity);
    PipeBuffer out;
    m->WriteFrameTo(out);  // rewriting the header needs no room and keeps the length
    m->WriteFrameTo(out);
    EXPECT_EQ(m->Length(), NetMessage::PooledCapacity);
    EXPECT_EQ(out.Bytes().size(), 2u * NetMessage::PooledCapacity);
    // The boundary: a payload of PooledCapacity - 5 plus the header just fits a pooled message,
    // and one byte more makes a private one.
    EXPECT_EQ(NetMessage::CreateOutgoing(MessageType::Thumbnail, NetMessage::PooledCapacity - 5)->IsPooled(), true);
    EXPECT_EQ(NetMessage::CreateOutgoing(MessageType::Thumbnail, NetMessage::PooledCapacity - 4)->IsPooled(), false);
}

TEST(NetMessageTest, ReleasedMessageIsReusedOnceAndStartsEmpty) {
    NetMessage* first;
    {
        auto m = NetMessage::CreateOutgoing(MessageType::VideoList);
        // Kept only to compare addresses after the message has been released.
        first = m.get();
        m->TextWriter() << "old text";
    }
    auto a = NetMessage::CreateOutgoing(MessageType::SeekVideo);
    auto b = NetMessage::CreateOutgoing(MessageType::SeekVideo);
    // Both messages are held at once, so a message returned to the pool twice could show up here
    // as the same pointer. One of the two must be the released one; which of them is left open.
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a.get() == first || b.get() == first);
    for (auto* m : {a.get(), b.get()}) {
        EXPECT_EQ(m->Length(), 5);
        EXPECT_EQ(m->Position(), 5);
    }
    // Many at once: all distinct, the pool grows.
    std::vector<NetMessagePtr> held;
    std::set<NetMessage*> distinct;
    for (int i = 0; i < 20; ++i) {
        held.push_back(NetMessage::CreateOutgoing(MessageType::Thumbnail));
        distinct.insert(held.back().get());
    }
    EXPECT_EQ(distinct.size(), 20u);
}

TEST(NetMessageTest, TextRoundTripAndReusedReaderStartsFresh) {
    PipeBuffer wire;
    for (const char* text : {"{\"A\":1}", "{}"}) {
        auto m = NetMessage::CreateOutgoing(MessageType::UserSettingsReload);
        // The flush moves any text still buffered into the message, so that the frame's length
        // covers it.
        m->TextWriter() << text << std::flush;
        m->WriteFrameTo(wire);
    }
    for (const char* text : {"{\"A\":1}", "{}"}) {
        auto m = NetMessage::ReceiveMessage(wire);
        // Reading runs to the end of the payload, not of the wire. The second text is shorter than
        // the first, so leftovers in a reused message or reader would show.
        std::string got(std::istreambuf_iterator<char>(m->TextReader()), {});
        EXPECT_EQ(got, text);
    }
    auto m = NetMessage::CreateOutgoing(MessageType::UserSettingsReload);
    std::string tooLong(NetMessage::PooledCapacity, 'x');
    // An ostream's inserters turn a buffer's exception into badbit unless its exception mask
    // includes badbit, so this also checks that the overflow reaches the caller.
    EXPECT_THROW(m->TextWriter() << tooLong, Core::ArgumentException);
}

struct ReceiveCase {
    const char* name;
    int32_t length;
    bool pooled;
};

TEST(NetMessageTest, ReceivesPooledOrPrivateByPayloadLength) {
    const std::vector<ReceiveCase> cases = {
        {"empty", 0, true},
        {"fills a pooled slice", NetMessage::PooledCapacity - 5, true},
        {"one byte more", NetMessage::PooledCapacity - 4, false},
        {"data channel probe size", 5000000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto payload = HalyardTest::Pattern(size_t(c.length));
        auto bytes = Frame(51, c.length, payload);
        // A byte beyond the frame. The position check at the end proves that the receiver stops
        // before it, where the next frame would begin.
        bytes.push_back(0xEE);
        ScriptedStream in(bytes, {4096});
        auto m = NetMessage::ReceiveMessage(in);
        EXPECT_EQ(m->Type(), MessageType::VideoList);
        EXPECT_EQ(m->IsPooled(), c.pooled);
        EXPECT_EQ(m->Length(), c.length + 5);
        EXPECT_EQ(m->Position(), 5);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), m->Payload().begin(), m->Payload().end()));
        EXPECT_EQ(in.Position(), bytes.size() - 1);
    }
}

TEST(NetMessageTest, NegativeLengthGivesEmptyPayloadAndNextFrameFollowsHeader) {
    // A length of -5 counts as no payload, so the very next byte must be taken as the second
    // frame's type.
    auto bytes = Frame(25, -5, {});
    auto second = Frame(24, 2, {9, 8});
    bytes.insert(bytes.end(), second.begin(), second.end());
    ScriptedStream in(bytes);
    auto m = NetMessage::ReceiveMessage(in);
    EXPECT_EQ(m->Type(), MessageType::SwitchMonitor);
    EXPECT_EQ(m->PayloadLength(), 0);
    auto n = NetMessage::ReceiveMessage(in);
    EXPECT_EQ(n->Type(), MessageType::ForceKeyFrame);
    EXPECT_EQ(n->Reader().ReadByte(), 9);
}

TEST(NetMessageTest, HeaderAndPayloadAcrossReadsAndTruncation) {
    auto bytes = Frame(60, 3, {1, 2, 3});
    {
        // Reads of 2 and 3 bytes complete the header, then the payload comes one byte at a time.
        ScriptedStream in(bytes, {2, 3, 1});
        auto m = NetMessage::ReceiveMessage(in);
        EXPECT_EQ(m->Type(), MessageType::AudioTracks);
        EXPECT_EQ(m->PayloadLength(), 3);
    }
    struct Cut {
        size_t keep;
    };
    // The cuts fall before the header, inside it, right after it, and one byte short of the full
    // payload.
    for (size_t keep : {size_t(0), size_t(3), size_t(5), size_t(7)}) {
        SCOPED_TRACE(keep);
        ScriptedStream in(std::vector<uint8_t>(bytes.begin(), bytes.begin() + keep));
        EXPECT_THROW(NetMessage::ReceiveMessage(in), Core::EndOfStreamException);
    }
}

TEST(NetMessageTest, OversizedLengthIsInvalidDataWithoutAllocating) {
    NetMessage::CreateOutgoing(MessageType::Thumbnail).reset();  // the pool's own 1 MiB is made first
    // INT32_MAX plus the 5 header bytes would overflow an int32, so the length has to be checked
    // before it is used for a size.
    for (int32_t length : {NetMessage::MaxPayloadLength + 1, INT32_MAX}) {
        ScriptedStream in(Frame(53, length, {1, 2, 3}));
        // Reset comes after the stream is built, so that only allocations made by the receiver are
        // measured.
        HalyardTest::AllocationProbe::Reset();
        EXPECT_THROW(NetMessage::ReceiveMessage(in), Core::InvalidDataException);
        EXPECT_LT(HalyardTest::AllocationProbe::Largest(), size_t(1) << 20);
    }
}

TEST(NetMessageTest, CancelledTokenFailsBeforeReading) {
    Core::CancellationTokenSource source;
    source.Cancel();
    // The frame is complete and valid, so only the token can make this fail. Position 0 shows that
    // no byte was taken.
    ScriptedStream in(Frame(4, 0, {}));
    EXPECT_THROW(NetMessage::ReceiveMessage(in, source.Token()), Core::OperationCanceledException);
    EXPECT_EQ(in.Position(), 0u);
}

}  // namespace

#include <Halyard/Networking/NetClient.h>

namespace {

TEST(NetMessageSend, DisconnectedClientDropsTheMessageBackIntoThePoolOnce) {
    Halyard::Networking::NetClient client(IPEndPoint(IPAddress::Any(), 0), false);
    auto m = NetMessage::CreateOutgoing(MessageType::UpdateNotAvailable);
    NetMessage* sent = m.get();
    // SendTo takes ownership, and with no connection it drops the message. Different pointers for
    // a and b below show that it went back once, not twice.
    NetMessage::SendTo(std::move(m), client);
    EXPECT_EQ(client.Status(), ConnectionStatus::Disconnected);
    auto a = NetMessage::CreateOutgoing(MessageType::UpdateNotAvailable);
    auto b = NetMessage::CreateOutgoing(MessageType::UpdateNotAvailable);
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a.get() == sent || b.get() == sent);
    EXPECT_EQ(a->Length(), 5);
    NetMessage::SendTo(nullptr, client);  // nothing to send, nothing to fail
}

}  // namespace
