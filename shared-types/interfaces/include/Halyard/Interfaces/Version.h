#pragma once
#include <cstdint>
#include <string>

namespace Halyard::Interfaces {

// Four-part program version as it travels in the shared records.
struct Version {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t Build = 0;
    std::int32_t Revision = 0;

    constexpr Version() = default;
    constexpr Version(std::int32_t major, std::int32_t minor, std::int32_t build = 0, std::int32_t revision = 0)
        : Major(major), Minor(minor), Build(build), Revision(revision) {}

    friend constexpr bool operator==(const Version&, const Version&) = default;
    friend constexpr auto operator<=>(const Version&, const Version&) = default;

    std::string ToString() const {
        return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Build) + "." +
               std::to_string(Revision);
    }
};

}  // namespace Halyard::Interfaces
