/*
 * Pins down the chunk format and the reading rules of AesStream. A chunk is a length in 7-bit
 * groups, lowest first, then the payload, then fill up to a multiple of 16, and all chunks of a
 * stream form one CBC chain. Round trips write through one AesStream and read through another made
 * with the same key and IV, since both ends must start the chain at the same point. The format
 * itself is checked independently, against raw EVP calls and the openssl command, with ZeroFill
 * making the ciphertext predictable. The remaining tests feed in forged or cut input, or break the
 * inner stream.
 */
#include "TestStreams.h"

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Networking/AesStream.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

// The program has to declare this itself under POSIX. It is handed to posix_spawnp so that the
// child runs in the same environment as the test.
extern char** environ;

using namespace Halyard;
using namespace Halyard::Networking;
using HalyardTest::Pattern;
using HalyardTest::PipeBuffer;
using HalyardTest::ScriptedStream;

namespace {

std::vector<uint8_t> Key() { return Pattern(32, 0x11); }
std::vector<uint8_t> Iv() { return Pattern(16, 0x77); }
std::shared_ptr<Interfaces::AesCryptoProvider> Provider() {
    return std::make_shared<Interfaces::AesCryptoProvider>(Key(), Iv());
}
// Stands in for the stream's default fill where a test needs to know every plaintext byte of a
// chunk.
void ZeroFill(std::span<uint8_t> out) { std::fill(out.begin(), out.end(), 0); }

// Raw EVP over a whole buffer, one chain.
std::vector<uint8_t> RawCbc(const std::vector<uint8_t>& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, Key().data(), Iv().data(), encrypt);
    // Without padding the output is as long as the input, which must therefore be a multiple of
    // 16. It also lets the update call deliver every block, so no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> out(in.size());
    int n = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Stops at the first read that gives 0. An empty chunk reads the same way, so callers must not
// have one in the stream if they want everything after it.
std::vector<uint8_t> ReadAll(Core::Stream& s, size_t bufferSize) {
    std::vector<uint8_t> all, buffer(bufferSize);
    while (size_t n = s.Read(buffer)) all.insert(all.end(), buffer.begin(), buffer.begin() + n);
    return all;
}

TEST(AesStreamTest, ChunkSizesAndLengthBytes) {
    struct Case {
        size_t count;
        size_t wire;
        std::vector<uint8_t> lengthBytes;
    };
    // The wire size is length bytes plus payload, rounded up to 16. For example 15 + 1 fills 16
    // exactly, 16 + 1 = 17 takes 32, and 128 needs two length bytes, so 130 takes 144. The counts
    // sit on both sides of the points where the length grows by a byte.
    const std::vector<Case> cases = {
        {0, 16, {0x00}},
        {15, 16, {0x0F}},
        {16, 32, {0x10}},
        {127, 128, {0x7F}},
        {128, 144, {0x80, 0x01}},
        {16383, 16400, {0xFF, 0x7F}},
        {16384, 16400, {0x80, 0x80, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        auto inner = std::make_shared<PipeBuffer>();
        AesStream stream(inner, Provider(), ZeroFill);
        auto payload = Pattern(c.count);
        stream.Write(payload);
        // A single entry also shows that a chunk reaches the inner stream in one write, not as
        // separate length, payload and fill.
        ASSERT_EQ(inner->WriteSizes(), std::vector<size_t>{c.wire});
        EXPECT_EQ(AesStream::ChunkSize(c.count), c.wire);
        auto plain = RawCbc(inner->Bytes(), false);
        EXPECT_TRUE(std::equal(c.lengthBytes.begin(), c.lengthBytes.end(), plain.begin()));
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), plain.begin() + c.lengthBytes.size()));
        EXPECT_TRUE(
            std::all_of(plain.begin() + c.lengthBytes.size() + c.count, plain.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST(AesStreamTest, EmptyChunkReadsAsZeroAndEndAfterLastChunk) {
    auto inner = std::make_shared<PipeBuffer>();
    AesStream writer(inner, Provider());
    writer.Write({});
    writer.Write(std::vector<uint8_t>{42});
    AesStream reader(inner, Provider());
    std::vector<uint8_t> buffer(8);
    // This 0 comes from the empty chunk and not from the end: the next read still finds 42. Only
    // after that do ReadByte and Read report the end, as -1 and 0.
    EXPECT_EQ(reader.Read(buffer), 0u);
    EXPECT_EQ(reader.ReadByte(), 42);
    EXPECT_EQ(reader.ReadByte(), -1);
    EXPECT_EQ(reader.Read(buffer), 0u);
}

TEST(AesStreamTest, ReadsNeverCrossChunks) {
    auto inner = std::make_shared<PipeBuffer>();
    AesStream writer(inner, Provider());
    writer.Write(Pattern(10, 1));
    writer.Write(Pattern(10, 2));
    writer.Write(Pattern(10, 3));
    AesStream reader(inner, Provider());
    std::vector<uint8_t> big(100);
    EXPECT_EQ(reader.Read(big), 10u);
    EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.begin() + 10), Pattern(10, 1));
    std::vector<uint8_t> four(4);
    EXPECT_EQ(reader.Read(four), 4u);
    // Four of the second chunk's ten bytes are gone, so the large buffer gets the other six and
    // nothing from the third chunk, though there is room for it.
    EXPECT_EQ(reader.Read(big), 6u);
    const auto second = Pattern(10, 2);
    EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.begin() + 6),
              std::vector<uint8_t>(second.begin() + 4, second.end()));
    EXPECT_EQ(reader.Read(big), 10u);
    EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.begin() + 10), Pattern(10, 3));
}

TEST(AesStreamTest, RoundTripsEverySizeWithWholeAndPiecewiseReads) {
    // (No empty chunk here: a reader takes its 0 as the end.) Whole-chunk reads decrypt straight into the caller's
    // buffer; small reads go through the stream's own buffer. Both must give the same bytes on one chain.
    std::vector<size_t> sizes;
    // Sizes 1 to 70 meet every possible amount of fill several times over.
    for (size_t n = 1; n <= 70; ++n) sizes.push_back(n);
    // These straddle the step from one to two length bytes at 128 and go on to three-byte lengths.
    // The last is 3 over 1 MiB, so it does not end on a block boundary.
    for (size_t n : {127u, 128u, 129u, 4095u, 4096u, 65536u, 1048576u + 3}) sizes.push_back(n);
    // 2 MiB is more than the largest chunk, so that pass takes each chunk whole, while 1 and 7
    // leave part of nearly every chunk for later reads.
    for (size_t readSize : {size_t(1), size_t(7), size_t(2 << 20)}) {
        SCOPED_TRACE(readSize);
        auto inner = std::make_shared<PipeBuffer>();
        AesStream writer(inner, Provider());
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < sizes.size(); ++i) {
            auto p = Pattern(sizes[i], uint8_t(i));
            writer.Write(p);
            expected.insert(expected.end(), p.begin(), p.end());
        }
        AesStream reader(inner, Provider());
        EXPECT_EQ(ReadAll(reader, readSize), expected);
    }
}

TEST(AesStreamTest, RandomFillDiffersButBothDecrypt) {
    auto a = std::make_shared<PipeBuffer>(), b = std::make_shared<PipeBuffer>();
    AesStream sa(a, Provider()), sb(b, Provider());
    for (auto* s : {&sa, &sb}) {
        s->Write(Pattern(15));  // no fill
        s->Write(Pattern(20));  // fill
    }
    // The first chunk is 1 + 15 = 16 bytes with no fill, so equal key, IV and payload give equal
    // ciphertext. The second is 1 + 20 = 21 bytes in a 32-byte chunk, and its 11 fill bytes make
    // the two streams differ.
    EXPECT_TRUE(std::equal(a->Bytes().begin(), a->Bytes().begin() + 16, b->Bytes().begin()));
    EXPECT_NE(a->Bytes(), b->Bytes());
    for (auto& inner : {a, b}) {
        AesStream reader(inner, Provider());
        auto all = ReadAll(reader, 64);
        EXPECT_EQ(all.size(), 35u);
    }
}

TEST(AesStreamTest, ChainRunsAcrossChunks) {
    auto inner = std::make_shared<PipeBuffer>();
    AesStream writer(inner, Provider(), ZeroFill);
    // Each chunk is 1 + 10 bytes filled to 16, which is why the third starts at offset 32 below.
    for (int i = 0; i < 3; ++i) writer.Write(Pattern(10, uint8_t(i)));
    AesStream reader(inner, Provider());
    EXPECT_EQ(ReadAll(reader, 100).size(), 30u);
    // The third chunk alone, decrypted from the IV, is garbage.
    auto third =
        std::make_shared<ScriptedStream>(std::vector<uint8_t>(inner->Bytes().begin() + 32, inner->Bytes().end()));
    AesStream fresh(third, Provider());
    std::vector<uint8_t> buffer(100);
    // With the wrong preceding block even the length byte decrypts wrongly, so the read may throw
    // or may return some bytes. Both are accepted; only getting the true payload would fail the
    // test.
    try {
        size_t n = fresh.Read(buffer);
        EXPECT_NE(std::vector<uint8_t>(buffer.begin(), buffer.begin() + std::min<size_t>(n, 10)), Pattern(10, 2));
    } catch (const std::exception&) {
    }
}

TEST(AesStreamTest, MatchesOpensslEncOverTheConcatenatedPlaintext) {
    auto inner = std::make_shared<PipeBuffer>();
    AesStream writer(inner, Provider(), ZeroFill);
    std::vector<uint8_t> plain;
    for (size_t n : {size_t(3), size_t(200), size_t(16), size_t(0), size_t(70000)}) {
        auto p = Pattern(n, uint8_t(n));
        writer.Write(p);
        // Builds the length bytes by hand instead of asking AesStream. For 200, k is 2: the low
        // seven bits 0x48 with the continuation bit give 0xC8, and 200 >> 7 gives 0x01.
        size_t k = n < 128 ? 1 : n < 16384 ? 2 : 3;
        for (size_t i = 0, v = n; i < k; ++i, v >>= 7) plain.push_back(uint8_t((v & 0x7F) | (i + 1 < k ? 0x80 : 0)));
        plain.insert(plain.end(), p.begin(), p.end());
        // Rounding the total works because every earlier chunk already ended on a multiple of 16.
        // After the first chunk's 16 bytes, the chunk of 200 brings it to 16 + 2 + 200 = 218,
        // which becomes 224.
        plain.resize(std::max<size_t>(16, (plain.size() + 15) / 16 * 16), 0);
    }
    // The process id keeps test processes running side by side out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("aes-enc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto in = dir / "plain", out = dir / "cipher";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // openssl opens the file.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(plain.data()), std::streamsize(plain.size()));
    auto hex = [](const std::vector<uint8_t>& v) {
        std::string s;
        char b[3];
        for (uint8_t x : v) std::snprintf(b, sizeof b, "%02x", x), s += b;
        return s;
    };
    // -nopad matches the stream's own fill; otherwise openssl would add a padding block and the
    // comparison would fail.
    std::vector<std::string> args = {"openssl", "enc",     "-aes-256-cbc", "-nopad",    "-K",   hex(Key()),
                                     "-iv",     hex(Iv()), "-in",          in.string(), "-out", out.string()};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the spawn. The
    // list has to end in a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "openssl", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    // The output file is complete only once the child has exited, so this wait must come before
    // reading it.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream cipher(out, std::ios::binary);
    std::vector<uint8_t> expected((std::istreambuf_iterator<char>(cipher)), {});
    std::filesystem::remove_all(dir);
    EXPECT_EQ(inner->Bytes(), expected);
}

// Fills up with zeros first, since RawCbc takes whole blocks only. Six bytes of forged length
// become one 16-byte block.
std::vector<uint8_t> EncryptBlocks(std::vector<uint8_t> plain) {
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    return RawCbc(plain, true);
}

TEST(AesStreamTest, HostileChunksFailCleanlyWithoutLargeAllocations) {
    struct Case {
        const char* name;
        std::vector<uint8_t> wire;
        bool invalidData;  // else end of stream
    };
    // The last length byte decides the later cases: 0x20 << 21 is 67108864, and with the low 1
    // that is one too many, while 0x1F << 21 = 65011712 is accepted and fails only because no body
    // follows.
    const std::vector<Case> cases = {
        {"five length bytes all continued", EncryptBlocks({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), true},
        {"length above Int32", EncryptBlocks({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), true},
        {"length 2^31 - 1", EncryptBlocks({0xFF, 0xFF, 0xFF, 0xFF, 0x07}), true},
        {"length just above the maximum", EncryptBlocks({0x81, 0x80, 0x80, 0x20}), true},
        {"huge but accepted length, body missing", EncryptBlocks({0x80, 0x80, 0x80, 0x1F}), false},
        {"partial first block",
         [] {
             auto w = EncryptBlocks({0x01, 0x02});
             // Nine bytes are less than one cipher block, so not even the length can be decrypted.
             w.resize(9);
             return w;
         }(),
         false},
        {"body cut short",
         [] {
             auto w = EncryptBlocks({0x30});
             // 0x30 announces 48 bytes, a chunk of 64 on the wire, but the input stops after 36.
             w.resize(16 + 20);
             return w;
         }(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inner = std::make_shared<ScriptedStream>(c.wire);
        AesStream reader(inner, Provider());
        std::vector<uint8_t> buffer(64);
        // Reset only after the input, reader and buffer exist, so that their allocations do not
        // count.
        HalyardTest::AllocationProbe::Reset();
        if (c.invalidData) EXPECT_THROW(reader.Read(buffer), Core::InvalidDataException);
        else EXPECT_THROW(reader.Read(buffer), Core::EndOfStreamException);
        // One case announces about 62 MiB that never comes. Staying under 4 MiB shows that the
        // reader does not reserve the announced length up front.
        EXPECT_LT(HalyardTest::AllocationProbe::Largest(), size_t(4) << 20);
        // The chain is lost: the stream refuses further reads instead of returning garbage.
        EXPECT_ANY_THROW(reader.Read(buffer));
    }
}

TEST(AesStreamTest, DecryptorFormIsReadOnlyAndDisposeLeavesInnerOpen) {
    auto inner = std::make_shared<PipeBuffer>();
    {
        AesStream writer(inner, Provider());
        writer.Write(Pattern(40));
        writer.Dispose();
        EXPECT_THROW(writer.Write(Pattern(1)), Core::ObjectDisposedException);
    }
    // The inner stream still takes a write, so disposing the outer one did not close it.
    EXPECT_NO_THROW(inner->Write(std::vector<uint8_t>{}));
    auto provider = Provider();
    auto decryptor = provider->CreateDecryptor();
    // Built from a decryptor alone, the stream has nothing to encrypt with, so it reports CanWrite
    // as false and refuses writes.
    AesStream reader(inner, *decryptor);
    EXPECT_FALSE(reader.CanWrite());
    EXPECT_THROW(reader.Write(Pattern(1)), Core::NotSupportedException);
    EXPECT_EQ(ReadAll(reader, 100), Pattern(40));
}

TEST(AesStreamTest, FailedInnerWriteLeavesStreamUnusableForWrites) {
    struct Failing final : Core::Stream {
        size_t Read(std::span<uint8_t>) override { return 0; }
        void Write(std::span<const uint8_t>) override { throw Core::IOException("broken pipe"); }
    };
    AesStream s(std::make_shared<Failing>(), Provider());
    EXPECT_THROW(s.Write(Pattern(3)), Core::IOException);
    // The different exception type matters: the inner stream would throw IOException again, so
    // this refusal comes from AesStream itself. A retry would continue a chain whose earlier bytes
    // were lost.
    EXPECT_THROW(s.Write(Pattern(3)), Core::InvalidOperationException);
}

}  // namespace
