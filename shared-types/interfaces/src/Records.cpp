/*
 * Supplies identity, hashing and ordering for the computer record, and a hash for the platform
 * token. Equality and the computer's hash both use the exact ID and Name, so equal records hash
 * alike. Ordering looks at the name alone and ignores ASCII case, so two records that compare as 0
 * may still be unequal.
 */
#include <Halyard/Interfaces/Computer.h>
#include <Halyard/Interfaces/PlatformAccessToken.h>

#include <string_view>

namespace Halyard::Interfaces {

namespace {

std::uint32_t Fnv1a(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

unsigned char Upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

}  // namespace

Computer::Computer(std::optional<std::string> id, std::optional<std::string> name,
                   std::optional<std::string> description, Interfaces::OS os, Version streamerVersion,
                   Guid connectionGuid, std::vector<NetworkAdapter> privateAdapters, bool allowRemoteConnections,
                   bool encryptLocalTraffic, std::vector<std::uint8_t> iv, std::vector<std::uint8_t> key)
    : ID(std::move(id)),
      Name(std::move(name)),
      Description(std::move(description)),
      OS(os),
      StreamerVersion(streamerVersion),
      PrivateAdapters(std::move(privateAdapters)),
      AllowRemoteConnections(allowRemoteConnections),
      EncryptLocalTraffic(encryptLocalTraffic),
      ConnectionID(connectionGuid.ToByteArray().begin(), connectionGuid.ToByteArray().end()),
      IV(std::move(iv)),
      Key(std::move(key)),
      ConnectionGuid(connectionGuid) {}

bool Computer::Equals(const Computer* other) const {
    if (other == nullptr) return false;
    if (other == this) return true;
    return ID == other->ID && Name == other->Name;
}

std::int32_t Computer::GetHashCode() const {
    // An absent ID counts as 0 and an absent name skips the mixing step; unsigned arithmetic lets
    // the product wrap without overflow.
    std::uint32_t h = ID ? Fnv1a(*ID) : 0u;
    if (Name) h = (h * 397u) ^ Fnv1a(*Name);
    return static_cast<std::int32_t>(h);
}

int Computer::CompareTo(const Computer* other) const {
    // A null other makes this record sort first.
    if (other == nullptr) return -1;
    // An absent name sorts first, as ordinal string comparison does.
    if (!Name || !other->Name) return (Name ? 1 : 0) - (other->Name ? 1 : 0);
    const std::string& a = *Name;
    const std::string& b = *other->Name;
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Bytes are compared as unsigned values, so those above 127 sort after ASCII whatever the
        // signedness of char.
        int ca = Upper(static_cast<unsigned char>(a[i]));
        int cb = Upper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // One name is a prefix of the other here, so the shorter sorts first: "Mac" comes before
    // "mac2".
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::int32_t PlatformAccessToken::GetHashCode() const {
    // The seed is 493 before the platform value is added, so platform value 1 without an account
    // hashes to 494.
    std::uint32_t h = 17u * 29u + static_cast<std::uint32_t>(Platform);
    if (AccountID) h = h * 29u + Fnv1a(*AccountID);
    return static_cast<std::int32_t>(h);
}

}  // namespace Halyard::Interfaces
