#pragma once
#include <Halyard/Interfaces/Guid.h>
#include <Halyard/Interfaces/NetworkAdapter.h>
#include <Halyard/Interfaces/OS.h>
#include <Halyard/Interfaces/Version.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Halyard::Interfaces {

// The computer record advertised to the headset by local discovery. Text members may be absent
// (written as nil in XML). Key and IV are secrets: never log them.
class Computer {
public:
    std::optional<std::string> ID;
    std::optional<std::string> Name;
    std::optional<std::string> Description;
    Interfaces::OS OS = Interfaces::OS::MacOS;
    Version StreamerVersion;
    std::vector<NetworkAdapter> PrivateAdapters;
    bool AllowRemoteConnections = false;
    bool EncryptLocalTraffic = false;
    std::vector<std::uint8_t> ConnectionID;  // 16 bytes of ConnectionGuid
    std::vector<std::uint8_t> IV;            // 16 bytes
    std::vector<std::uint8_t> Key;           // 32 bytes
    Guid ConnectionGuid;                     // kept beside its bytes; not serialized

    Computer() = default;
    Computer(std::optional<std::string> id, std::optional<std::string> name, std::optional<std::string> description,
             Interfaces::OS os, Version streamerVersion, Guid connectionGuid,
             std::vector<NetworkAdapter> privateAdapters, bool allowRemoteConnections, bool encryptLocalTraffic,
             std::vector<std::uint8_t> iv, std::vector<std::uint8_t> key);

    // Records are the same computer when ID and Name match exactly.
    bool Equals(const Computer* other) const;
    friend bool operator==(const Computer& a, const Computer& b) { return a.Equals(&b); }

    std::int32_t GetHashCode() const;
    // Orders by Name, ordinal ignoring case; an absent other sorts after this one.
    int CompareTo(const Computer* other) const;
    std::string ToString() const { return Name.value_or(std::string()); }
};

}  // namespace Halyard::Interfaces

template <>
struct std::hash<Halyard::Interfaces::Computer> {
    std::size_t operator()(const Halyard::Interfaces::Computer& c) const noexcept {
        return static_cast<std::uint32_t>(c.GetHashCode());
    }
};
