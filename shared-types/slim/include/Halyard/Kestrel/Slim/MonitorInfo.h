#pragma once
#include <Halyard/Kestrel/Slim/Hashing.h>
#include <cstdint>
#include <functional>
#include <string>

namespace Halyard::Kestrel::Slim {

// One display that can be streamed.
struct MonitorInfo {
    std::int32_t ContextID = 0;  // platform display identifier used by capture
    std::string ID;
    std::string Name;  // may be empty when the platform gives none
    std::string DeviceName;
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t DisplayFrequency = 0;
    float DpiScale = 0.0f;
    std::int64_t AdapterLuid = 0;
    std::int32_t AdapterIndex = 0;
    std::int32_t OutputIndex = 0;
    bool IsPrimary = false;

    // Identity is the display identifier pair; names and geometry do not count.
    friend bool operator==(const MonitorInfo& a, const MonitorInfo& b) {
        return a.ContextID == b.ContextID && a.ID == b.ID;
    }
    std::int32_t GetHashCode() const {
        return Hashing::Mix397(ContextID, static_cast<std::int32_t>(Hashing::Fnv1a(ID)));
    }
    const std::string& ToString() const { return Name; }
};

}  // namespace Halyard::Kestrel::Slim

template <>
struct std::hash<Halyard::Kestrel::Slim::MonitorInfo> {
    std::size_t operator()(const Halyard::Kestrel::Slim::MonitorInfo& m) const noexcept {
        return static_cast<std::uint32_t>(m.GetHashCode());
    }
};
