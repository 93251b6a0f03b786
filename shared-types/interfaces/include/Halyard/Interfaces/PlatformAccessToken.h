#pragma once
#include <Halyard/Interfaces/Platform.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Halyard::Interfaces {

// Names the headset account under which the computer registers. AccountID is an account
// identifier: never log it.
class PlatformAccessToken {
public:
    Interfaces::Platform Platform = Interfaces::Platform::Primary;
    std::optional<std::string> AccountID;
    std::uint64_t UserID = 0;
    std::optional<std::string> UserProof;  // never set by this system

    PlatformAccessToken() = default;
    PlatformAccessToken(Interfaces::Platform platform, std::optional<std::string> accountId, std::uint64_t userId = 0)
        : Platform(platform), AccountID(std::move(accountId)), UserID(userId) {}

    // UserID and UserProof do not take part.
    friend bool operator==(const PlatformAccessToken& a, const PlatformAccessToken& b) {
        return a.Platform == b.Platform && a.AccountID == b.AccountID;
    }
    std::int32_t GetHashCode() const;
};

}  // namespace Halyard::Interfaces

template <>
struct std::hash<Halyard::Interfaces::PlatformAccessToken> {
    std::size_t operator()(const Halyard::Interfaces::PlatformAccessToken& t) const noexcept {
        return static_cast<std::uint32_t>(t.GetHashCode());
    }
};
