#pragma once
#include <compare>
#include <string>
#include <string_view>

namespace Halyard::Core {

// A four-part version number (major.minor.build.revision); absent parts are -1 as in the
// platforms this system talks to.
struct Version {
    int Major = 0;
    int Minor = 0;
    int Build = -1;
    int Revision = -1;

    // "1.4", "1.4.2" or "1.4.2.0"; InvalidDataException otherwise.
    static Version Parse(std::string_view text);
    // fieldCount 1..4; missing parts written as 0.
    std::string ToString(int fieldCount) const;
    std::string ToString() const;
    auto operator<=>(const Version&) const = default;
};

}  // namespace Halyard::Core
