#include <Halyard/Core/Exceptions.h>
#include <Halyard/Interfaces/Base64.h>
#include <Halyard/Interfaces/ComputerXml.h>

#include <pugixml.hpp>

#include <charconv>
#include <cstring>
#include <limits>
#include <sstream>

namespace Halyard::Interfaces {

namespace {

constexpr const char* XsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* SystemNamespace = "http://schemas.datacontract.org/2004/07/System";

using Core::InvalidDataException;

// ---- writing ----

void AddText(pugi::xml_node parent, const char* name, const std::optional<std::string>& value) {
    auto node = parent.append_child(name);
    if (!value) node.append_attribute("i:nil") = "true";
    else if (!value->empty()) node.append_child(pugi::node_pcdata).set_value(value->c_str());
}

void AddValue(pugi::xml_node parent, const char* name, const std::string& value) {
    parent.append_child(name).append_child(pugi::node_pcdata).set_value(value.c_str());
}

void AddBool(pugi::xml_node parent, const char* name, bool value) { AddValue(parent, name, value ? "true" : "false"); }

void AddBytes(pugi::xml_node parent, const char* name, const std::vector<std::uint8_t>& bytes) {
    auto node = parent.append_child(name);
    if (!bytes.empty()) node.append_child(pugi::node_pcdata).set_value(Base64::Encode(bytes).c_str());
}

// A value without a name is written as its number, which ParseOs reads back: 5 becomes "5".
std::string OsName(OS os) {
    switch (os) {
        case OS::MacOS: return "MacOS";
    }
    return std::to_string(static_cast<std::int32_t>(os));
}

// pugixml may deliver its output in several chunks, so each write appends.
struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// ---- reading ----

std::string_view LocalName(const char* name) {
    // The view points into the name passed in, so it must not outlive the document. "a:_Major"
    // gives "_Major", and a name without a colon comes back whole.
    std::string_view n(name);
    auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool IsNil(pugi::xml_node node) {
    for (auto a : node.attributes())
        if (LocalName(a.name()) == "nil")
            return std::strcmp(a.value(), "true") == 0 || std::strcmp(a.value(), "1") == 0;
    return false;
}

// Used for booleans, integers and the OS name, where surrounding white space carries no meaning.
// ParseText does not call it, because spaces in a name belong to the value.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool ParseBool(pugi::xml_node node, const char* what) {
    auto t = Trim(node.text().get());
    if (t == "true" || t == "1") return true;
    if (t == "false" || t == "0") return false;
    throw InvalidDataException(std::string("invalid boolean in ") + what);
}

std::int32_t ParseInt32(pugi::xml_node node, const char* what) {
    auto t = Trim(node.text().get());
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // from_chars stops at the first character it cannot use, so comparing end refuses "12x"; ec
    // catches overflow, such as 2147483648.
    if (ec != std::errc() || end != t.data() + t.size() || t.empty())
        throw InvalidDataException(std::string("invalid integer in ") + what);
    return value;
}

std::optional<std::string> ParseText(pugi::xml_node node) {
    if (IsNil(node)) return std::nullopt;
    return std::string(node.text().get());
}

// A nil element and an empty one both give an empty vector.
std::vector<std::uint8_t> ParseBytes(pugi::xml_node node, const char* what) {
    if (IsNil(node)) return {};
    auto bytes = Base64::Decode(node.text().get());
    if (!bytes) throw InvalidDataException(std::string("invalid Base64 in ") + what);
    return std::move(*bytes);
}

// The namespace a prefix (empty for the default) is bound to at node, searching outwards.
std::string_view NamespaceOf(pugi::xml_node node, std::string_view prefix) {
    // An empty prefix looks for "xmlns", the prefix "q" for "xmlns:q". The nearest declaration
    // wins, and an unbound prefix gives an empty view. The returned view points into the document,
    // not into this local string.
    std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    for (auto n = node; n && n.type() == pugi::node_element; n = n.parent())
        if (auto a = n.attribute(attr.c_str())) return a.value();
    return {};
}

std::string_view PrefixOf(const char* name) {
    std::string_view n(name);
    auto colon = n.find(':');
    return colon == std::string_view::npos ? std::string_view() : n.substr(0, colon);
}

// Parts may come in any order; Write itself puts _Build first.
Version ParseVersion(pugi::xml_node node) {
    Version v;
    for (auto c : node.children()) {
        if (c.type() != pugi::node_element) continue;
        auto name = LocalName(c.name());
        if (name == "_Major") v.Major = ParseInt32(c, "StreamerVersion");
        else if (name == "_Minor") v.Minor = ParseInt32(c, "StreamerVersion");
        else if (name == "_Build") v.Build = ParseInt32(c, "StreamerVersion");
        else if (name == "_Revision") v.Revision = ParseInt32(c, "StreamerVersion");
    }
    return v;
}

NetworkAdapter ParseAdapter(pugi::xml_node node) {
    NetworkAdapter adapter;
    for (auto c : node.children()) {
        if (c.type() != pugi::node_element) continue;
        auto name = LocalName(c.name());
        // Address is not optional, so a nil address becomes an empty string.
        if (name == "Address") adapter.Address = ParseText(c).value_or(std::string());
        else if (name == "IsGigabit") adapter.IsGigabit = ParseBool(c, "IsGigabit");
        else if (name == "IsWireless") adapter.IsWireless = ParseBool(c, "IsWireless");
    }
    return adapter;
}

// Accepts the name or a number, and a number is not compared with the enumerators. OsName can
// write such a value out again.
OS ParseOs(pugi::xml_node node) {
    auto t = Trim(node.text().get());
    if (t == "MacOS") return OS::MacOS;
    return static_cast<OS>(ParseInt32(node, "OS"));
}

}  // namespace

std::string ComputerXml::Write(const Computer& computer) {
    pugi::xml_document doc;
    auto root = doc.append_child("Computer");
    root.append_attribute("xmlns") = Namespace;
    // Declared on the root because AddText uses the i prefix for nil members.
    root.append_attribute("xmlns:i") = XsiNamespace;

    // Members in ordinal order of their names.
    AddBool(root, "AllowRemoteConnections", computer.AllowRemoteConnections);
    AddBytes(root, "ConnectionID", computer.ConnectionID);
    AddText(root, "Description", computer.Description);
    AddBool(root, "EncryptLocalTraffic", computer.EncryptLocalTraffic);
    AddText(root, "ID", computer.ID);
    AddBytes(root, "IV", computer.IV);
    AddBytes(root, "Key", computer.Key);
    AddText(root, "Name", computer.Name);
    AddValue(root, "OS", OsName(computer.OS));
    // The list element is written even when there are no adapters.
    auto adapters = root.append_child("PrivateAdapters");
    for (const auto& a : computer.PrivateAdapters) {
        auto node = adapters.append_child("NetworkAdapter");
        AddValue(node, "Address", a.Address);
        AddBool(node, "IsGigabit", a.IsGigabit);
        AddBool(node, "IsWireless", a.IsWireless);
    }
    auto version = root.append_child("StreamerVersion");
    version.append_attribute("xmlns:a") = SystemNamespace;
    // These names need the a prefix bound just above, since the parts of the version belong to the
    // System namespace.
    AddValue(version, "a:_Build", std::to_string(computer.StreamerVersion.Build));
    AddValue(version, "a:_Major", std::to_string(computer.StreamerVersion.Major));
    AddValue(version, "a:_Minor", std::to_string(computer.StreamerVersion.Minor));
    AddValue(version, "a:_Revision", std::to_string(computer.StreamerVersion.Revision));

    StringWriter writer;
    // Raw format adds no indentation or line breaks, and pugixml would put a declaration in front
    // unless told not to.
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    // A member of a local object is not moved implicitly on return, so the move avoids copying the
    // text.
    return std::move(writer.text);
}

Computer ComputerXml::Read(std::string_view xml) {
    if (xml.size() > MaxInputBytes) throw InvalidDataException("computer record too large");
    pugi::xml_document doc;
    auto result =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!result) throw InvalidDataException(std::string("computer record is not XML: ") + result.description());
    auto root = doc.document_element();
    if (LocalName(root.name()) != "Computer") throw InvalidDataException("root element is not Computer");
    if (NamespaceOf(root, PrefixOf(root.name())) != Namespace)
        throw InvalidDataException("computer record in an unexpected namespace");

    Computer c;
    for (auto node : root.children()) {
        if (node.type() != pugi::node_element) continue;
        auto name = LocalName(node.name());
        if (name == "AllowRemoteConnections") c.AllowRemoteConnections = ParseBool(node, "AllowRemoteConnections");
        else if (name == "ConnectionID") c.ConnectionID = ParseBytes(node, "ConnectionID");
        else if (name == "Description") c.Description = ParseText(node);
        else if (name == "EncryptLocalTraffic") c.EncryptLocalTraffic = ParseBool(node, "EncryptLocalTraffic");
        else if (name == "ID") c.ID = ParseText(node);
        else if (name == "IV") c.IV = ParseBytes(node, "IV");
        else if (name == "Key") c.Key = ParseBytes(node, "Key");
        else if (name == "Name") c.Name = ParseText(node);
        else if (name == "OS") c.OS = ParseOs(node);
        else if (name == "PrivateAdapters") {
            c.PrivateAdapters.clear();
            for (auto a : node.children()) {
                if (a.type() != pugi::node_element || LocalName(a.name()) != "NetworkAdapter") continue;
                if (c.PrivateAdapters.size() >= MaxAdapters) throw InvalidDataException("too many adapters");
                c.PrivateAdapters.push_back(ParseAdapter(a));
            }
        } else if (name == "StreamerVersion") c.StreamerVersion = ParseVersion(node);
    }
    // The GUID travels only as its bytes.
    if (c.ConnectionID.size() == 16) {
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), c.ConnectionID.data(), 16);
        c.ConnectionGuid = Guid(bytes);
    }
    return c;
}

}  // namespace Halyard::Interfaces
