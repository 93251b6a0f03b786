#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Interfaces/Base64.h>
#include <Halyard/Services/CommunicationException.h>
#include <Halyard/Services/ComputerRegistrySoap.h>

#include <pugixml.hpp>

#include <cstring>

namespace Halyard::Services {

using namespace Halyard::Interfaces;
using S = ComputerRegistrySoap;

namespace {

// Holds however the body arrived, apart from the limit in HttpBinding. A body of exactly 1,048,576
// bytes still passes.
constexpr std::size_t MaxReplyBytes = 1 << 20;

// ---- writing ----

struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// An empty value still produces the element, only without a text node. Markup characters in the
// value are escaped by pugixml on saving.
void AddValue(pugi::xml_node parent, const char* name, const std::string& value) {
    auto node = parent.append_child(name);
    if (!value.empty()) node.append_child(pugi::node_pcdata).set_value(value.c_str());
}

void AddOptional(pugi::xml_node parent, const char* name, const std::optional<std::string>& value) {
    if (value) AddValue(parent, name, *value);
    else parent.append_child(name).append_attribute("i:nil") = "true";
}

const char* Bool(bool b) { return b ? "true" : "false"; }

std::string PlatformName(Platform p) {
    switch (p) {
        case Platform::Primary: return "Primary";
        case Platform::Secondary: return "Secondary";
    }
    // A value without a name goes out as its number, so 7 is written as "7".
    return std::to_string(static_cast<std::int32_t>(p));
}

std::string OsName(OS os) {
    if (os == OS::MacOS) return "MacOS";
    return std::to_string(static_cast<std::int32_t>(os));
}

// The returned node is only a handle into doc, which must outlive it. The default namespace set on
// the operation also covers its unprefixed children, which is how computerId and the others land
// in the contract namespace.
std::pair<pugi::xml_document*, pugi::xml_node> NewEnvelope(pugi::xml_document& doc, const char* operation) {
    auto envelope = doc.append_child("s:Envelope");
    envelope.append_attribute("xmlns:s") = S::EnvelopeNamespace;
    auto body = envelope.append_child("s:Body");
    auto op = body.append_child(operation);
    op.append_attribute("xmlns") = S::ContractNamespace;
    return {&doc, op};
}

std::string Save(pugi::xml_document& doc) {
    StringWriter writer;
    // Raw format adds no indentation or line breaks. The XML declaration is left out, and the
    // encoding is named by the Content-Type header in the channel.
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(writer.text);
}

// ---- reading, namespace-aware ----

std::string_view PrefixOf(std::string_view name) {
    auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

std::string_view LocalOf(std::string_view name) {
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The namespace bound to prefix at node (empty prefix: the default namespace).
std::string_view NamespaceFor(pugi::xml_node node, std::string_view prefix) {
    for (auto n = node; n && n.type() == pugi::node_element; n = n.parent()) {
        for (auto a : n.attributes()) {
            std::string_view name = a.name();
            if (prefix.empty()
                    ? name == "xmlns"
                    : (name.size() == 6 + prefix.size() && name.starts_with("xmlns:") && name.substr(6) == prefix))
                return a.value();
        }
    }
    return {};
}

bool Is(pugi::xml_node node, std::string_view ns, std::string_view local) {
    if (node.type() != pugi::node_element) return false;
    std::string_view name = node.name();
    // With a and x bound to the same namespace, a:IV and x:IV count as the same element.
    return LocalOf(name) == local && NamespaceFor(node, PrefixOf(name)) == ns;
}

// Skips text between the tags; a null node means there is no element.
pugi::xml_node FirstElement(pugi::xml_node node) {
    for (auto c : node.children())
        if (c.type() == pugi::node_element) return c;
    return {};
}

// Looks at direct children only. The first of several matches is taken, and a null node stands for
// none.
pugi::xml_node Child(pugi::xml_node node, std::string_view ns, std::string_view local) {
    for (auto c : node.children())
        if (Is(c, ns, local)) return c;
    return {};
}

bool IsNil(pugi::xml_node node) {
    for (auto a : node.attributes()) {
        std::string_view name = a.name();
        // An unprefixed attribute belongs to no namespace, even where a default one is declared,
        // so a bare nil does not count.
        if (LocalOf(name) != "nil" || PrefixOf(name).empty()) continue;
        if (NamespaceFor(node, PrefixOf(name)) != S::InstanceNamespace) continue;
        std::string_view v = a.value();
        return v == "true" || v == "1";
    }
    return false;
}

// content points into doc, so the two are kept together and must live equally long.
struct ParsedBody {
    pugi::xml_document doc;
    pugi::xml_node content;  // first element inside the Body
};

void LoadBody(std::string_view body, ParsedBody& parsed) {
    if (body.size() > MaxReplyBytes) throw CommunicationException("reply too large");
    // The buffer is copied, so the tree does not depend on body afterwards. The encoding is fixed
    // to UTF-8 instead of being detected.
    auto result = parsed.doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result) throw CommunicationException("reply is not XML");
    auto envelope = parsed.doc.document_element();
    if (!Is(envelope, S::EnvelopeNamespace, "Envelope")) throw CommunicationException("reply is not a SOAP envelope");
    auto soapBody = Child(envelope, S::EnvelopeNamespace, "Body");
    if (!soapBody) throw CommunicationException("reply has no SOAP body");
    parsed.content = FirstElement(soapBody);
    if (!parsed.content) throw CommunicationException("reply body is empty");
    if (Is(parsed.content, S::EnvelopeNamespace, "Fault")) {
        // SOAP 1.1 fault children are unqualified.
        auto code = parsed.content.child("faultcode");
        // A missing faultcode reads as an empty string, since pugixml allows text() on a null
        // node; a missing faultstring gets a substitute text.
        auto reason = parsed.content.child("faultstring");
        throw FaultException(code.text().get(), reason ? reason.text().get() : "unspecified fault");
    }
}

// An absent or nil element and undecodable text fail with different messages, both naming the
// field. The length is left for the caller to judge.
std::vector<std::uint8_t> Bytes(pugi::xml_node result, const char* name) {
    auto node = Child(result, S::RecordsNamespace, name);
    if (!node || IsNil(node)) throw CommunicationException(std::string("registration reply without ") + name);
    auto bytes = Base64::Decode(node.text().get());
    if (!bytes) throw CommunicationException(std::string("registration reply with malformed ") + name);
    return std::move(*bytes);
}

}  // namespace

std::string ComputerRegistrySoap::BuildRegisterRequest(const std::vector<PlatformAccessToken>& tokens,
                                                       const std::string& computerId, const std::string& computerName,
                                                       const std::string& description, OS os, const Version& version,
                                                       const std::vector<NetworkAdapter>& privateAdapters,
                                                       bool allowRemoteConnections, bool flag) {
    pugi::xml_document doc;
    auto op = NewEnvelope(doc, "Register").second;
    auto tokensNode = op.append_child("tokens");
    tokensNode.append_attribute("xmlns:a") = RecordsNamespace;
    tokensNode.append_attribute("xmlns:i") = InstanceNamespace;
    for (const auto& t : tokens) {
        auto node = tokensNode.append_child("a:PlatformAccessToken");
        AddOptional(node, "a:AccountID", t.AccountID);
        AddValue(node, "a:Platform", PlatformName(t.Platform));
        AddValue(node, "a:UserID", std::to_string(t.UserID));
        AddOptional(node, "a:UserProof", t.UserProof);
    }
    AddValue(op, "computerId", computerId);
    AddValue(op, "computerName", computerName);
    AddValue(op, "description", description);
    AddValue(op, "os", OsName(os));
    auto versionNode = op.append_child("version");
    versionNode.append_attribute("xmlns:b") = SystemNamespace;
    AddValue(versionNode, "b:_Build", std::to_string(version.Build));
    AddValue(versionNode, "b:_Major", std::to_string(version.Major));
    AddValue(versionNode, "b:_Minor", std::to_string(version.Minor));
    AddValue(versionNode, "b:_Revision", std::to_string(version.Revision));
    auto adapters = op.append_child("privateAdapters");
    adapters.append_attribute("xmlns:a") = RecordsNamespace;
    for (const auto& a : privateAdapters) {
        auto node = adapters.append_child("a:NetworkAdapter");
        AddValue(node, "a:Address", a.Address);
        AddValue(node, "a:IsGigabit", Bool(a.IsGigabit));
        AddValue(node, "a:IsWireless", Bool(a.IsWireless));
    }
    AddValue(op, "allowRemoteConnections", Bool(allowRemoteConnections));
    AddValue(op, "flag", Bool(flag));
    return Save(doc);
}

std::string ComputerRegistrySoap::BuildUnregisterRequest(const std::vector<std::uint8_t>& connectionId) {
    pugi::xml_document doc;
    auto op = NewEnvelope(doc, "Unregister").second;
    AddValue(op, "connectionId", Base64::Encode(connectionId));
    return Save(doc);
}

std::shared_ptr<RegistrationToken> ComputerRegistrySoap::ParseRegisterResponse(std::string_view body) {
    ParsedBody parsed;
    LoadBody(body, parsed);
    if (!Is(parsed.content, ContractNamespace, "RegisterResponse"))
        throw CommunicationException("unexpected reply to Register");
    auto result = Child(parsed.content, ContractNamespace, "RegisterResult");
    if (!result || IsNil(result)) throw CommunicationException("registry returned no token");
    auto token =
        std::make_shared<RegistrationToken>(Bytes(result, "ConnectionID"), Bytes(result, "IV"), Bytes(result, "Key"));
    if (token->ConnectionID.empty() || token->ConnectionID.size() > MaxConnectionIdBytes)
        throw CommunicationException("registry returned an unusable connection identifier");
    if (!AesCryptoProvider::IsValidKeySize(token->Key.size()))
        throw CommunicationException("registry returned a key of unusable size");
    if (!AesCryptoProvider::IsValidIVSize(token->IV.size()))
        throw CommunicationException("registry returned an IV of unusable size");
    return token;
}

void ComputerRegistrySoap::ParseUnregisterResponse(std::string_view body) {
    ParsedBody parsed;
    LoadBody(body, parsed);
    // The element's name is the whole confirmation; its content is not read.
    if (!Is(parsed.content, ContractNamespace, "UnregisterResponse"))
        throw CommunicationException("unexpected reply to Unregister");
}

void ComputerRegistrySoap::ThrowIfFault(std::string_view body) {
    ParsedBody parsed;
    try {
        // Run only for the fault it may throw. A well-formed envelope without a fault returns
        // quietly, just like a body that is not XML.
        LoadBody(body, parsed);
    } catch (const FaultException&) {
        throw;
    } catch (...) {
        // Not a fault envelope: the caller reports the status instead.
    }
}

}  // namespace Halyard::Services
