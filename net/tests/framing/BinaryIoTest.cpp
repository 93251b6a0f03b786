/*
 * Checks the binary reader and writer byte by byte, then the fixed-capacity MessageStream.
 * Encoding cases run in both directions from one table: the writer must produce exactly the listed
 * bytes, and the reader, fed those same bytes, must return the value. The other tests give the
 * reader hand-made input, or make calls that must be refused, and check which exception comes out
 * and that nothing was stored. Readers and writers are mostly built with true as second argument,
 * which leaves the stream beneath open when they are disposed.
 */
#include "TestStreams.h"

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/MessageStream.h>
#include <Halyard/Networking/NetworkBinaryReader.h>
#include <Halyard/Networking/NetworkBinaryWriter.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Halyard;
using namespace Halyard::Networking;
using HalyardTest::ScriptedStream;

namespace {

// One value in both directions. The bytes stand between the two functions as the fixed reference,
// so a mistake made alike in writer and reader cannot cancel itself out.
struct EncodingCase {
    const char* name;
    std::function<void(NetworkBinaryWriter&)> write;
    std::vector<uint8_t> bytes;
    std::function<void(NetworkBinaryReader&)> readBack;
};

TEST(NetworkBinaryIo, EncodesBigEndianAndReadsItBack) {
    // Strings carry a two-byte length that counts UTF-8 bytes and not characters, so the two
    // characters of the string case are announced as 3.
    const std::vector<EncodingCase> cases = {
        {"true", [](auto& w) { w.Write(true); }, {1}, [](auto& r) { EXPECT_TRUE(r.ReadBoolean()); }},
        {"false", [](auto& w) { w.Write(false); }, {0}, [](auto& r) { EXPECT_FALSE(r.ReadBoolean()); }},
        {"sbyte", [](auto& w) { w.Write(int8_t(-2)); }, {0xFE}, [](auto& r) { EXPECT_EQ(r.ReadSByte(), -2); }},
        {"int16", [](auto& w) { w.Write(int16_t(-2)); }, {0xFF, 0xFE}, [](auto& r) { EXPECT_EQ(r.ReadInt16(), -2); }},
        {"int32",
         [](auto& w) { w.Write(int32_t(0x01020304)); },
         {1, 2, 3, 4},
         [](auto& r) { EXPECT_EQ(r.ReadInt32(), 0x01020304); }},
        {"uint32 from int32 bits",
         [](auto& w) { w.Write(int32_t(-1)); },
         {0xFF, 0xFF, 0xFF, 0xFF},
         [](auto& r) { EXPECT_EQ(r.ReadUInt32(), 0xFFFFFFFFu); }},
        {"int64",
         [](auto& w) { w.Write(int64_t(0x0102030405060708)); },
         {1, 2, 3, 4, 5, 6, 7, 8},
         [](auto& r) { EXPECT_EQ(r.ReadInt64(), 0x0102030405060708); }},
        {"string",
         [](auto& w) { w.Write("h\xC3\xA9"); },
         {0, 3, 'h', 0xC3, 0xA9},
         [](auto& r) { EXPECT_EQ(r.ReadString(), "h\xC3\xA9"); }},
        {"empty string",
         [](auto& w) { w.Write(std::string_view()); },
         {0, 0},
         [](auto& r) { EXPECT_EQ(r.ReadString(), ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Core::MemoryStream out;
        NetworkBinaryWriter writer(out, true);
        c.write(writer);
        EXPECT_EQ(out.Data(), c.bytes);
        ScriptedStream in(c.bytes, {1});  // one byte per read: values must assemble across reads
        NetworkBinaryReader reader(in, true);
        c.readBack(reader);
        std::vector<uint8_t> rest(1);
        // Nothing may be left over: a reader that took too few bytes would otherwise pass and put
        // the next value out of step.
        EXPECT_EQ(reader.ReadBytes(rest), 0u);
    }
}

TEST(NetworkBinaryIo, AnyNonZeroByteReadsAsTrue) {
    ScriptedStream in({0x02, 0xFF});
    NetworkBinaryReader reader(in, true);
    EXPECT_TRUE(reader.ReadBoolean());
    EXPECT_TRUE(reader.ReadBoolean());
}

TEST(NetworkBinaryIo, StringDecodingAndErrors) {
    {
        ScriptedStream in({0x00, 0x03, 0xE2, 0x82, 0xAC});
        NetworkBinaryReader reader(in, true);
        EXPECT_EQ(reader.ReadString(), "\xE2\x82\xAC");
    }
    {
        // The length is signed: 0x8000 is -32768 and is refused as bad data, instead of being
        // taken as 32768 bytes that are missing.
        ScriptedStream in({0x80, 0x00});
        NetworkBinaryReader reader(in, true);
        EXPECT_THROW(reader.ReadString(), Core::InvalidDataException);
    }
    {
        // A character straddling the 128-byte read pieces still decodes.
        std::vector<uint8_t> bytes = {0x00, 130};
        // After 127 letters, byte 0xE2 is the last of the first 128-byte piece, and the other two
        // bytes of the character arrive in the next one.
        bytes.insert(bytes.end(), 127, 'a');
        bytes.insert(bytes.end(), {0xE2, 0x82, 0xAC});
        ScriptedStream in(bytes);
        NetworkBinaryReader reader(in, true);
        EXPECT_EQ(reader.ReadString(), std::string(127, 'a') + "\xE2\x82\xAC");
    }
    {
        // Ill-formed bytes from a peer become U+FFFD rather than passing on as invalid UTF-8.
        ScriptedStream in({0x00, 0x03, 'a', 0xFF, 'b'});
        NetworkBinaryReader reader(in, true);
        // The literal is split because b is a hex digit and would otherwise be read as part of the
        // escape before it.
        EXPECT_EQ(reader.ReadString(),
                  "a\xEF\xBF\xBD"
                  "b");
    }
    {
        // Five bytes are announced and two are there. The reader must throw, not return the short
        // text.
        ScriptedStream in({0x00, 0x05, 'a', 'b'});
        NetworkBinaryReader reader(in, true);
        EXPECT_THROW(reader.ReadString(), Core::EndOfStreamException);
    }
}

TEST(NetworkBinaryIo, EndpointsFromTheRendezvousServer) {
    {
        ScriptedStream in({0x04, 0x14, 0x01, 0xA8, 0xC0, 0x00, 0x00, 0x96, 0x82});
        NetworkBinaryReader reader(in, true);
        EXPECT_EQ(reader.ReadIPEndPoint(), IPEndPoint(IPAddress::V4(192, 168, 1, 20), 38530));
    }
    {
        std::vector<uint8_t> bytes = {16};
        auto v6 = IPAddress::Parse("2001:db8::7");
        // The 16 bytes of an IPv6 address go in the order Bytes() gives them, not reversed as for
        // IPv4.
        bytes.insert(bytes.end(), v6.Bytes().begin(), v6.Bytes().end());
        ScriptedStream in(bytes);
        NetworkBinaryReader reader(in, true);
        EXPECT_EQ(reader.ReadIPAddress(), v6);
    }
    {
        ScriptedStream in({0x04, 1, 0, 0, 127, 0x00, 0x01, 0x00, 0x00});
        NetworkBinaryReader reader(in, true);
        EXPECT_THROW(reader.ReadIPEndPoint(), Core::InvalidDataException);
    }
}

TEST(NetworkBinaryIo, ValuePastTheEndIsEndOfStream) {
    ScriptedStream in({1, 2, 3});
    NetworkBinaryReader reader(in, true);
    EXPECT_THROW(reader.ReadInt32(), Core::EndOfStreamException);
    ScriptedStream empty({});
    NetworkBinaryReader emptyReader(empty, true);
    // The reader's ReadByte throws at the end, unlike the ReadByte of a stream, which returns -1.
    EXPECT_THROW(emptyReader.ReadByte(), Core::EndOfStreamException);
}

TEST(NetworkBinaryIo, WriterRefusesTextThatCannotTravel) {
    Core::MemoryStream out;
    NetworkBinaryWriter writer(out, true);
    // 32767 is the largest length the signed two-byte prefix can hold; one more byte is refused.
    EXPECT_NO_THROW(writer.Write(std::string(32767, 'x')));
    EXPECT_THROW(writer.Write(std::string(32768, 'x')), Core::ArgumentException);
    EXPECT_THROW(writer.Write(static_cast<const char*>(nullptr)), Core::ArgumentException);
    // Only the first string and its prefix are there, so the refused writes left not even a length
    // behind.
    EXPECT_EQ(out.Length(), 2u + 32767u);
}

TEST(NetworkBinaryIo, DisposeClosesUnlessLeftOpenAndLaterUseFails) {
    Core::MemoryStream kept;
    {
        NetworkBinaryWriter writer(kept, true);
        writer.Dispose();
        EXPECT_THROW(writer.Write(int32_t(1)), Core::ObjectDisposedException);
    }
    EXPECT_NO_THROW(kept.Write(std::vector<uint8_t>{1}));
    Core::MemoryStream closed;
    // Without the second argument the reader closes the stream along with itself, as the refused
    // write to it below shows.
    NetworkBinaryReader reader(closed);
    reader.Dispose();
    EXPECT_THROW(reader.ReadByte(), Core::ObjectDisposedException);
    EXPECT_THROW(closed.Write(std::vector<uint8_t>{1}), Core::ObjectDisposedException);
    ScriptedStream readOnly({});
    // The braces are needed: with parentheses this statement would declare a variable named
    // readOnly. The refusal comes at construction, before any write.
    EXPECT_THROW(NetworkBinaryWriter{readOnly}, Core::ArgumentException);
}

TEST(MessageStreamTest, ReadsOnlyValidBytesAndNeverWritesPastCapacity) {
    std::vector<uint8_t> array(32, 0xAA);
    // The stream covers array[8] to array[17]. The bytes around that window keep 0xAA and show up
    // any write outside it.
    MessageStream s(array.data(), 8, 10);
    EXPECT_EQ(s.ReadByte(), -1);  // the array holds bytes, but none is valid yet
    const std::vector<uint8_t> six = {1, 2, 3, 4, 5, 6};
    s.Write(six);
    EXPECT_EQ(s.Length(), 6);
    // 6 + 6 is over the capacity of 10. The write is refused as a whole, with position and length
    // unchanged, instead of storing the four bytes that would fit.
    EXPECT_THROW(s.Write(six), Core::ArgumentException);
    EXPECT_EQ(s.Position(), 6);
    EXPECT_EQ(s.Length(), 6);
    EXPECT_EQ(array[14], 0xAA);  // nothing of the refused write is stored
    EXPECT_EQ(s.ReadByte(), -1);
    s.Seek(4);
    std::vector<uint8_t> got(10);
    // From position 4 only two of the six valid bytes remain, whatever the size of the buffer.
    EXPECT_EQ(s.Read(got), 2u);
    EXPECT_EQ(got[0], 5);
    // The position stood at 6, past the new end, so shortening pulls it back to 3. The next write
    // of 7 then ends exactly at 10.
    s.SetLength(3);
    EXPECT_EQ(s.Position(), 3);
    s.Write(std::vector<uint8_t>(7, 9));  // exactly to the capacity
    EXPECT_EQ(s.Length(), 10);
    EXPECT_EQ(array[7], 0xAA);
    EXPECT_EQ(array[18], 0xAA);
}

}  // namespace
