#pragma once
#include <string>
#include <utility>
#include <vector>

namespace SoftwareLicenses::Halyard::Streamer::Forms {

// (component name, licence text)
using LicenseNotice = std::pair<std::string, std::string>;

// The licence notices of the components the user-interface library is built with.
class GeneratedLicenses {
public:
    GeneratedLicenses() = delete;
    // The same table on every call.
    static const std::vector<LicenseNotice>& Licenses();
};

}  // namespace SoftwareLicenses::Halyard::Streamer::Forms
