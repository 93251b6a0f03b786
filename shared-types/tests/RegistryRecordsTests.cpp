#include <Halyard/Core/Exceptions.h>
#include <Halyard/Interfaces/Computer.h>
#include <Halyard/Interfaces/Guid.h>
#include <Halyard/Interfaces/PlatformAccessToken.h>
#include <Halyard/Interfaces/RegistrationToken.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace Halyard::Interfaces;

namespace {

// Takes two digits at a time; an empty string gives an empty vector and a trailing single digit is
// ignored.
std::vector<std::uint8_t> Hex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

Computer MakeComputer(std::optional<std::string> id, std::optional<std::string> name, std::uint8_t keyByte) {
    return Computer(std::move(id), std::move(name), std::string(), OS::MacOS, Version{1, 2, 3, 4}, Guid::NewGuid(), {},
                    true, true, std::vector<std::uint8_t>(16, keyByte), std::vector<std::uint8_t>(32, keyByte));
}

}  // namespace

TEST(Computer, EqualityAndHashFollowIdAndName) {
    struct Case {
        std::optional<std::string> idA, nameA, idB, nameB;
        bool equal;
    };
    const Case cases[] = {
        {"id", "Mac", "id", "Mac", true},
        {std::nullopt, "Mac", std::nullopt, "Mac", true},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
        {"id", "Mac", "id", "mac", false},  // case-sensitive
        {"id", "Mac", "ID", "Mac", false},
        {"id", "Mac", std::nullopt, "Mac", false},
        {"id", "Mac", "id", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto a = MakeComputer(c.idA, c.nameA, 1);
        auto b = MakeComputer(c.idB, c.nameB, 2);  // keys differ: they do not count
        EXPECT_EQ(c.equal, a == b);
        EXPECT_EQ(c.equal, a.Equals(&b));
        // Unequal computers may share a hash, so hashes are compared only where equality is
        // expected.
        if (c.equal) {
            EXPECT_EQ(a.GetHashCode(), b.GetHashCode());
        }
    }
    auto a = MakeComputer("id", "Mac", 1);
    EXPECT_FALSE(a.Equals(nullptr));
    EXPECT_TRUE(a.Equals(&a));
    EXPECT_EQ(0, MakeComputer(std::nullopt, std::nullopt, 1).GetHashCode());
}

TEST(Computer, OrderingByNameIgnoringCase) {
    auto alpha = MakeComputer("1", "alpha", 0);
    auto beta = MakeComputer("2", "BETA", 0);
    auto alphaUpper = MakeComputer("3", "ALPHA", 0);
    auto unnamed = MakeComputer("4", std::nullopt, 0);
    // A computer sorts before null, whereas a computer without a name sorts before a named one, as
    // the unnamed case below shows.
    EXPECT_EQ(-1, alpha.CompareTo(nullptr));
    EXPECT_LT(alpha.CompareTo(&beta), 0);
    EXPECT_GT(beta.CompareTo(&alpha), 0);
    // A tie in the ordering does not mean equality: these two differ in id and in the case of the
    // name.
    EXPECT_EQ(0, alpha.CompareTo(&alphaUpper));
    EXPECT_LT(unnamed.CompareTo(&alpha), 0);
    EXPECT_EQ("alpha", alpha.ToString());
}

TEST(Computer, ConnectionIdIsGuidMemoryLayout) {
    auto guid = Guid::Parse("00112233-4455-6677-8899-aabbccddeeff");
    Computer c("id", "n", "", OS::MacOS, Version{1, 0, 0, 0}, guid, {}, false, false, {}, {});
    EXPECT_EQ(Hex("33221100554477668899aabbccddeeff"), c.ConnectionID);
    EXPECT_EQ(guid, c.ConnectionGuid);
    EXPECT_EQ("00112233-4455-6677-8899-aabbccddeeff", guid.ToString());
}

TEST(Guid, NewGuidsAreVersion4AndDistinct) {
    auto a = Guid::NewGuid();
    auto b = Guid::NewGuid();
    EXPECT_NE(a, b);
    // Eight digits, a hyphen, four digits and a hyphen come first, so index 14 is the first digit
    // of the third group, which holds the version.
    EXPECT_EQ('4', a.ToString()[14]);
    EXPECT_EQ(a, Guid::Parse(a.ToString()));
    EXPECT_THROW(Guid::Parse("not-a-guid"), Halyard::Core::ArgumentException);
    // Length and hyphens are right here and a single digit is bad, so the parser has to check the
    // digits as well as the shape.
    EXPECT_THROW(Guid::Parse("0011223g-4455-6677-8899-aabbccddeeff"), Halyard::Core::ArgumentException);
}

TEST(PlatformAccessToken, EqualityIgnoresUserIdAndHashFormula) {
    PlatformAccessToken a5(Platform::Primary, "a", 5);
    PlatformAccessToken a7(Platform::Primary, "a", 7);
    PlatformAccessToken secondary(Platform::Secondary, "a");
    EXPECT_EQ(a5, a7);
    EXPECT_EQ(a5.GetHashCode(), a7.GetHashCode());
    EXPECT_FALSE(a5 == secondary);
    EXPECT_FALSE(a5 == PlatformAccessToken(Platform::Primary, "b"));
    // Without a token text only the platform moves the hash, by one between Primary and Secondary.
    // The fixed numbers catch a change of formula that comparing two hashes would miss.
    EXPECT_EQ(493, PlatformAccessToken(Platform::Primary, std::nullopt).GetHashCode());
    EXPECT_EQ(494, PlatformAccessToken(Platform::Secondary, std::nullopt).GetHashCode());
    EXPECT_EQ(0u, PlatformAccessToken(Platform::Primary, "x").UserID);
}

TEST(RegistrationToken, CryptoProviderIsMadeOnceAndShared) {
    RegistrationToken token(Hex("0102"), std::vector<std::uint8_t>(16, 7), std::vector<std::uint8_t>(32, 9));
    // Each thread writes its own slot, so the test needs no lock; joining before the slots are
    // read makes the writes visible.
    std::shared_ptr<AesCryptoProvider> seen[4];
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&] { s = token.CryptoProvider(); });
    for (auto& t : threads) t.join();
    // Compares addresses, since two providers with the same key and IV would otherwise look alike.
    for (auto& s : seen) EXPECT_EQ(seen[0].get(), s.get());
    EXPECT_EQ(token.Key, seen[0]->Key());
    EXPECT_EQ(token.IV, seen[0]->IV());
    EXPECT_EQ(CipherMode::CBC, seen[0]->Mode());
    EXPECT_EQ(PaddingMode::None, seen[0]->Padding());
    RegistrationToken copy = token;
    // A copied token does not take over the provider already made; it builds its own.
    EXPECT_NE(seen[0].get(), copy.CryptoProvider().get());
}

TEST(RegistrationToken, CryptoProviderRejectsSizesAesDoesNotAccept) {
    struct Case {
        std::size_t key, iv;
        bool ok;
    };
    for (Case c : {Case{16, 16, true}, Case{24, 16, true}, Case{32, 16, true}, Case{0, 16, false}, Case{31, 16, false},
                   Case{64, 16, false}, Case{32, 0, false}, Case{32, 15, false}, Case{32, 32, false}}) {
        SCOPED_TRACE(std::to_string(c.key) + "/" + std::to_string(c.iv));
        RegistrationToken token({1}, std::vector<std::uint8_t>(c.iv, 1), std::vector<std::uint8_t>(c.key, 2));
        if (c.ok) {
            EXPECT_NE(nullptr, token.CryptoProvider());
        } else {
            EXPECT_THROW(token.CryptoProvider(), Halyard::Core::ArgumentException);
            EXPECT_THROW(token.CryptoProvider(), Halyard::Core::ArgumentException);  // nothing cached
        }
    }
}

TEST(AesCryptoProvider, CbcKnownAnswerChainsAcrossCalls) {
    // AES-256-CBC vectors from NIST SP 800-38A F.2.5/F.2.6.
    AesCryptoProvider provider(Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
                               Hex("000102030405060708090a0b0c0d0e0f"));
    auto plain = Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    auto cipher = Hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");

    auto enc = provider.CreateEncryptor();
    std::vector<std::uint8_t> buffer = plain;
    enc->TransformBlocks(buffer.data(), buffer.data(), 16);  // in place, one block per call
    // No IV is passed between calls: the encryptor itself must remember the first cipher block to
    // chain the second one to it.
    enc->TransformBlocks(buffer.data() + 16, buffer.data() + 16, 16);
    EXPECT_EQ(cipher, buffer);

    // A new transform starts again from the provider's IV and does not continue the encryptor's
    // chain.
    auto dec = provider.CreateDecryptor();
    std::vector<std::uint8_t> out(32);
    dec->TransformBlocks(buffer.data(), out.data(), 16);  // every whole block comes back at once
    // Checked before the second block goes in, because out starts as zeros and a decryptor that
    // held a block back would show here.
    EXPECT_EQ(std::vector<std::uint8_t>(plain.begin(), plain.begin() + 16),
              std::vector<std::uint8_t>(out.begin(), out.begin() + 16));
    dec->TransformBlocks(buffer.data() + 16, out.data() + 16, 16);
    EXPECT_EQ(plain, out);

    // One byte short of a block: partial blocks are refused, not padded.
    EXPECT_THROW(enc->TransformBlocks(buffer.data(), buffer.data(), 15), Halyard::Core::ArgumentException);
}
