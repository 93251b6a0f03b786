#include <Halyard/Interfaces/Base64.h>
#include <Halyard/Services/CommunicationException.h>
#include <Halyard/Services/ComputerRegistrySoap.h>

#include <gtest/gtest.h>
#include <pugixml.hpp>

using namespace Halyard::Services;
using namespace Halyard::Interfaces;
using S = ComputerRegistrySoap;

namespace {

// Bytes count up from start and wrap at 256, so B64(4, 1) encodes 1, 2, 3, 4.
std::string B64(std::size_t n, std::uint8_t start = 0) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(start + i);
    return Base64::Encode(v);
}

// The body goes in unescaped, so callers pass finished XML. The prefix can vary because a reply is
// to be matched by its namespace, not by the letters before the colon.
std::string Envelope(const std::string& body, const std::string& soapPrefix = "s") {
    return "<" + soapPrefix + ":Envelope xmlns:" + soapPrefix + "=\"" + S::EnvelopeNamespace + "\"><" + soapPrefix +
           ":Body>" + body + "</" + soapPrefix + ":Body></" + soapPrefix + ":Envelope>";
}

std::string Result(const std::string& fields) {
    return std::string("<RegisterResponse xmlns=\"") + S::ContractNamespace + "\"><RegisterResult xmlns:a=\"" +
           S::RecordsNamespace + "\" xmlns:i=\"" + S::InstanceNamespace + "\">" + fields +
           "</RegisterResult></RegisterResponse>";
}

std::string Fields(const std::string& id, const std::string& iv, const std::string& key) {
    return "<a:ConnectionID>" + id + "</a:ConnectionID><a:IV>" + iv + "</a:IV><a:Key>" + key + "</a:Key>";
}

}  // namespace

TEST(ComputerRegistrySoap, RegisterRequestEnvelope) {
    // The tokens are opposites: the first has an account but no UserID, the second a UserID but no
    // account, so AccountID is checked both filled and nil.
    std::vector<PlatformAccessToken> tokens{PlatformAccessToken(Platform::Primary, "user@example"),
                                            PlatformAccessToken(Platform::Secondary, std::nullopt, 42)};
    auto xml = S::BuildRegisterRequest(tokens, "HW-1", "Mac & <Studio>", "", OS::MacOS, Version{3, 1, 4, 1},
                                       {NetworkAdapter("192.168.0.2", true, false)}, true, true);
    EXPECT_EQ(std::string::npos, xml.find("<?xml"));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    // pugixml does not resolve namespaces: it sees s:Envelope and xmlns:s as plain names. These
    // lookups therefore pin the exact prefixes the builder writes as well as the namespaces.
    auto envelope = doc.document_element();
    EXPECT_STREQ("s:Envelope", envelope.name());
    EXPECT_STREQ(S::EnvelopeNamespace, envelope.attribute("xmlns:s").value());
    auto op = envelope.child("s:Body").child("Register");
    ASSERT_TRUE(op);
    EXPECT_STREQ(S::ContractNamespace, op.attribute("xmlns").value());
    auto tokensNode = op.child("tokens");
    EXPECT_STREQ(S::RecordsNamespace, tokensNode.attribute("xmlns:a").value());
    auto first = tokensNode.child("a:PlatformAccessToken");
    EXPECT_STREQ("user@example", first.child("a:AccountID").text().get());
    EXPECT_STREQ("Primary", first.child("a:Platform").text().get());
    // An omitted UserID is still written, as 0, while an omitted account or proof becomes an
    // element marked i:nil.
    EXPECT_STREQ("0", first.child("a:UserID").text().get());
    EXPECT_STREQ("true", first.child("a:UserProof").attribute("i:nil").value());
    auto second = first.next_sibling("a:PlatformAccessToken");
    EXPECT_STREQ("Secondary", second.child("a:Platform").text().get());
    EXPECT_STREQ("42", second.child("a:UserID").text().get());
    EXPECT_STREQ("true", second.child("a:AccountID").attribute("i:nil").value());
    EXPECT_STREQ("HW-1", op.child("computerId").text().get());
    EXPECT_STREQ("Mac & <Studio>", op.child("computerName").text().get());  // escaped on the wire
    // The parsed name above is already unescaped, so only the raw text can show that the special
    // characters were escaped.
    EXPECT_NE(std::string::npos, xml.find("Mac &amp; &lt;Studio&gt;"));
    EXPECT_STREQ("MacOS", op.child("os").text().get());
    EXPECT_STREQ("3", op.child("version").child("b:_Major").text().get());
    // Of 3, 1, 4, 1 only the third number is 4, so this also proves that _Build takes the third
    // place.
    EXPECT_STREQ("4", op.child("version").child("b:_Build").text().get());
    auto adapter = op.child("privateAdapters").child("a:NetworkAdapter");
    EXPECT_STREQ("192.168.0.2", adapter.child("a:Address").text().get());
    EXPECT_STREQ("true", adapter.child("a:IsWireless").text().get());
    EXPECT_STREQ("false", adapter.child("a:IsGigabit").text().get());
    EXPECT_STREQ("true", op.child("allowRemoteConnections").text().get());
    EXPECT_STREQ("true", op.child("flag").text().get());
}

TEST(ComputerRegistrySoap, UnregisterRequestEnvelope) {
    auto xml = S::BuildUnregisterRequest({1, 2, 3, 4});
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    auto op = doc.document_element().child("s:Body").child("Unregister");
    EXPECT_STREQ(S::ContractNamespace, op.attribute("xmlns").value());
    // Four bytes make one full group of three, AQID, and one leftover byte, BA plus two padding
    // signs.
    EXPECT_STREQ("AQIDBA==", op.child("connectionId").text().get());
}

TEST(ComputerRegistrySoap, AcceptedReplies) {
    struct Case {
        const char* name;
        std::string body;
        std::size_t keySize;
    };
    const std::string id = B64(16), iv = B64(16, 100);
    const Case cases[] = {
        {"key 32", Envelope(Result(Fields(id, iv, B64(32)))), 32},
        {"key 24", Envelope(Result(Fields(id, iv, B64(24)))), 24},
        {"key 16", Envelope(Result(Fields(id, iv, B64(16)))), 16},
        {"other prefixes and order",
         Envelope(std::string("<r:RegisterResponse xmlns:r=\"") + S::ContractNamespace +
                      "\"><r:RegisterResult><Key xmlns=\"" + S::RecordsNamespace + "\">" + B64(32) +
                      "</Key><x:IV xmlns:x=\"" + S::RecordsNamespace + "\">" + iv +
                      "</x:IV><x:ConnectionID xmlns:x=\"" + S::RecordsNamespace + "\">" + id +
                      "</x:ConnectionID></r:RegisterResult>"
                      "</r:RegisterResponse>",
                  "soap"),
         32},
        {"declaration and white space",
         "<?xml version=\"1.0\"?>\n" + Envelope(Result("\n <a:ConnectionID>" + id + "</a:ConnectionID>\n <a:IV>" + iv +
                                                       "</a:IV>\n <a:Key>\n" + B64(32) + "\n</a:Key>\n")),
         32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto token = S::ParseRegisterResponse(c.body);
        ASSERT_NE(nullptr, token);
        EXPECT_EQ(*Base64::Decode(id), token->ConnectionID);
        EXPECT_EQ(*Base64::Decode(iv), token->IV);
        EXPECT_EQ(c.keySize, token->Key.size());
        EXPECT_NE(nullptr, token->CryptoProvider());
    }
}

TEST(ComputerRegistrySoap, RejectedReplies) {
    const std::string id = B64(16), iv = B64(16), key = B64(32);
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not XML", "<<<>"},
        {"not an envelope", "<Envelope/>"},
        {"wrong envelope namespace",
         "<s:Envelope xmlns:s=\"urn:x\"><s:Body>" + Result(Fields(id, iv, key)) + "</s:Body></s:Envelope>"},
        {"no body", "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"/>"},
        {"empty body", Envelope("")},
        {"other operation", Envelope(std::string("<UnregisterResponse xmlns=\"") + S::ContractNamespace + "\"/>")},
        {"response in another namespace", Envelope("<RegisterResponse xmlns=\"urn:other\"><RegisterResult/>"
                                                   "</RegisterResponse>")},
        {"no result", Envelope(std::string("<RegisterResponse xmlns=\"") + S::ContractNamespace + "\"/>")},
        {"nil result",
         Envelope(std::string("<RegisterResponse xmlns=\"") + S::ContractNamespace +
                  "\"><RegisterResult i:nil=\"true\" xmlns:i=\"" + S::InstanceNamespace + "\"/></RegisterResponse>")},
        {"empty result", Envelope(Result(""))},
        {"fields in the wrong namespace",
         Envelope(Result("<ConnectionID>" + id + "</ConnectionID><IV>" + iv + "</IV><Key>" + key + "</Key>"))},
        {"nil key",
         Envelope(Result("<a:ConnectionID>" + id + "</a:ConnectionID><a:IV>" + iv + "</a:IV><a:Key i:nil=\"true\"/>"))},
        {"empty connection id", Envelope(Result(Fields("", iv, key)))},
        {"oversized connection id", Envelope(Result(Fields(B64(S::MaxConnectionIdBytes + 1), iv, key)))},
        {"key 31 bytes", Envelope(Result(Fields(id, iv, B64(31))))},
        {"key 64 bytes", Envelope(Result(Fields(id, iv, B64(64))))},
        {"empty key", Envelope(Result(Fields(id, iv, "")))},
        {"IV 15 bytes", Envelope(Result(Fields(id, B64(15), key)))},
        {"IV 32 bytes", Envelope(Result(Fields(id, B64(32), key)))},
        {"malformed base64", Envelope(Result(Fields(id, iv, "!!!!")))},
        {"truncated", Envelope(Result(Fields(id, iv, key))).substr(0, 150)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(S::ParseRegisterResponse(c.body), CommunicationException);
    }
}

TEST(ComputerRegistrySoap, FaultsAreReportedAsFaults) {
    auto fault = Envelope("<s:Fault><faultcode>s:Server</faultcode><faultstring>registry busy</faultstring></s:Fault>");
    try {
        S::ParseRegisterResponse(fault);
        // FAIL leaves the test function at once, so the checks after the catch run only when the
        // fault was thrown.
        FAIL() << "expected a fault";
    } catch (const FaultException& e) {
        EXPECT_EQ("s:Server", e.Code());
        EXPECT_NE(std::string::npos, std::string(e.what()).find("registry busy"));
    }
    EXPECT_THROW(S::ParseUnregisterResponse(fault), FaultException);
    EXPECT_THROW(S::ThrowIfFault(fault), FaultException);
    // A page that is not an envelope is no fault, so ThrowIfFault lets it pass; rejecting replies
    // of the wrong form is left to the parsers.
    EXPECT_NO_THROW(S::ThrowIfFault("<html>Internal error</html>"));
}

TEST(ComputerRegistrySoap, UnregisterReplies) {
    EXPECT_NO_THROW(S::ParseUnregisterResponse(
        Envelope(std::string("<UnregisterResponse xmlns=\"") + S::ContractNamespace + "\"/>")));
    // The local name is right but the namespace is absent, so this is not taken for the response.
    EXPECT_THROW(S::ParseUnregisterResponse(Envelope("<UnregisterResponse/>")), CommunicationException);
    EXPECT_THROW(S::ParseUnregisterResponse("garbage"), CommunicationException);
}
