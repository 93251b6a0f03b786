#include <Halyard/Core/Exceptions.h>
#include <Halyard/Interfaces/ComputerXml.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace Halyard::Interfaces;
using Halyard::Core::InvalidDataException;

namespace {

// Fills the buffer with 0, 1, 2 and so on, so a lost, repeated or swapped byte shows up in a
// comparison; values wrap after 255.
std::vector<std::uint8_t> Sequence(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
    return v;
}

Computer GoldenComputer() {
    return Computer("C02XK1ZQJG5H", std::string("Studio Mac & <Co>"), std::nullopt, OS::MacOS, Version{2, 1, 7, 0},
                    Guid::Parse("00112233-4455-6677-8899-aabbccddeeff"),
                    {NetworkAdapter("192.168.1.20", false, true), NetworkAdapter("10.0.0.5", true, false)}, true, false,
                    Sequence(16), Sequence(32));
}

std::string ReadFixture(const std::string& name) {
    // Binary mode prevents newline translation, which would spoil a byte-for-byte comparison on
    // Windows. A file that can't be opened yields an empty string.
    std::ifstream in(std::string(HALYARD_TEST_SOURCE_DIR) + "/data/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compares field by field because Computer::Equals looks only at ID and Name and would miss a
// difference elsewhere. ConnectionGuid is left to the caller.
void ExpectSameRecord(const Computer& expected, const Computer& actual) {
    EXPECT_EQ(expected.ID, actual.ID);
    EXPECT_EQ(expected.Name, actual.Name);
    EXPECT_EQ(expected.Description, actual.Description);
    EXPECT_EQ(expected.OS, actual.OS);
    EXPECT_EQ(expected.StreamerVersion, actual.StreamerVersion);
    EXPECT_EQ(expected.PrivateAdapters, actual.PrivateAdapters);
    EXPECT_EQ(expected.AllowRemoteConnections, actual.AllowRemoteConnections);
    EXPECT_EQ(expected.EncryptLocalTraffic, actual.EncryptLocalTraffic);
    EXPECT_EQ(expected.ConnectionID, actual.ConnectionID);
    EXPECT_EQ(expected.IV, actual.IV);
    EXPECT_EQ(expected.Key, actual.Key);
}

}  // namespace

TEST(ComputerXml, WriterMatchesGoldenBytes) {
    std::string golden = ReadFixture("computer.xml");
    // Stops here when the fixture is missing or empty, so the failure points at the file and not
    // at the writer.
    ASSERT_FALSE(golden.empty());
    std::string written = ComputerXml::Write(GoldenComputer());
    EXPECT_EQ(golden, written);
    // 0xEF is the first byte of the UTF-8 byte-order mark.
    EXPECT_NE(0xEF, static_cast<unsigned char>(written[0]));  // no byte-order mark
    EXPECT_EQ('<', written[0]);
    EXPECT_EQ(std::string::npos, written.find("<?xml"));
}

TEST(ComputerXml, ReaderAcceptsWhatTheWriterWrites) {
    struct Case {
        const char* name;
        Computer computer;
    };
    Computer empty;  // every text absent, no adapters, no key material
    Computer emptyTexts("", "", "", OS::MacOS, Version(), Guid(), {}, false, true, {}, {});
    Computer unicode("id-\xC3\xA9", std::string("Mac \xE2\x80\x94 \xF0\x9F\x96\xA5 \"q\" 'a'"), std::string("d&d"),
                     OS::MacOS, Version{-1, 0, 2147483647, -2147483647 - 1}, Guid::NewGuid(),
                     {NetworkAdapter("fe80::1", true, true)}, false, true, Sequence(16), Sequence(32));
    Computer blanks("  ", std::string("\t \n"), std::string(" padded "), OS::MacOS, Version{1, 0, 0, 0}, Guid(),
                    {NetworkAdapter(" ", false, false)}, false, false, {}, {});
    const Case cases[] = {{"golden", GoldenComputer()},
                          {"empty", empty},
                          {"empty texts", emptyTexts},
                          {"unicode and limits", unicode},
                          {"white space kept", blanks}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = ComputerXml::Read(ComputerXml::Write(c.computer));
        ExpectSameRecord(c.computer, read);
        if (c.computer.ConnectionID.size() == 16) {
            EXPECT_EQ(c.computer.ConnectionGuid, read.ConnectionGuid);
        }
    }
}

TEST(ComputerXml, ReaderToleratesOtherwiseEquivalentForms) {
    const std::string ns = "http://schemas.datacontract.org/2004/07/Halyard.Interfaces";
    const std::string xsi = "http://www.w3.org/2001/XMLSchema-instance";
    struct Case {
        const char* name;
        std::string xml;
    };
    // One document combines several liberties: a declaration, namespace prefixes, Name placed
    // before other members, 1 as a boolean, an unknown element with a child, and blanks around an
    // integer. Unlike strings, numbers are therefore read with surrounding white space ignored.
    const Case cases[] = {
        {"declaration, prefixes, white space and reordering",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<c:Computer xmlns:c=\"" + ns + "\" xmlns:x=\"" + xsi +
             "\">\n  <c:Name>Mac</c:Name>\n  <c:Description x:nil=\"true\"/>\n  <c:AllowRemoteConnections>1"
             "</c:AllowRemoteConnections>\n  <c:Unknown><c:Deep/></c:Unknown>\n  <c:StreamerVersion "
             "xmlns:s=\"http://schemas.datacontract.org/2004/07/System\"><s:_Major> 3 </s:_Major>"
             "</c:StreamerVersion>\n</c:Computer>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = ComputerXml::Read(c.xml);
        EXPECT_EQ(std::optional<std::string>("Mac"), r.Name);
        // The nil attribute means absent, which differs from an empty description.
        EXPECT_EQ(std::nullopt, r.Description);
        EXPECT_TRUE(r.AllowRemoteConnections);
        EXPECT_EQ(3, r.StreamerVersion.Major);
    }
}

TEST(ComputerXml, ReaderRejectsMalformedInput) {
    const std::string head = "<Computer xmlns=\"http://schemas.datacontract.org/2004/07/Halyard.Interfaces\">";
    struct Case {
        const char* name;
        std::string xml;
    };
    // Rows that use head start from a valid root, so the part after it causes the failure. AAAAA
    // has five characters where base64 needs groups of four, and 2147483648 is one more than a
    // signed 32-bit integer can hold. The oversized row pads with exactly MaxInputBytes spaces, so
    // the surrounding tags push it over the limit.
    const Case cases[] = {
        {"empty", ""},
        {"not XML", "hello"},
        {"unterminated", head + "<Name>x</Name>"},
        {"wrong root", "<Laptop xmlns=\"http://schemas.datacontract.org/2004/07/Halyard.Interfaces\"/>"},
        {"wrong namespace", "<Computer xmlns=\"urn:other\"/>"},
        {"no namespace", "<Computer/>"},
        {"bad boolean", head + "<EncryptLocalTraffic>yes</EncryptLocalTraffic></Computer>"},
        {"bad base64", head + "<Key>AAA*</Key></Computer>"},
        {"base64 bad length", head + "<IV>AAAAA</IV></Computer>"},
        {"bad integer", head + "<StreamerVersion><_Major>1x</_Major></StreamerVersion></Computer>"},
        {"integer overflow", head + "<StreamerVersion><_Build>2147483648</_Build></StreamerVersion></Computer>"},
        {"empty integer", head + "<StreamerVersion><_Build/></StreamerVersion></Computer>"},
        {"unknown OS name", head + "<OS>Plan9</OS></Computer>"},
        {"oversized", head + std::string(ComputerXml::MaxInputBytes, ' ') + "</Computer>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(ComputerXml::Read(c.xml), InvalidDataException);
    }
}

TEST(ComputerXml, AdapterCountIsBounded) {
    std::string xml =
        "<Computer xmlns=\"http://schemas.datacontract.org/2004/07/Halyard.Interfaces\"><PrivateAdapters>";
    for (std::size_t i = 0; i <= ComputerXml::MaxAdapters; ++i) xml += "<NetworkAdapter/>";
    xml += "</PrivateAdapters></Computer>";
    EXPECT_THROW(ComputerXml::Read(xml), InvalidDataException);
}
