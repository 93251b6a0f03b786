#pragma once
#include <string>
#include <utility>
#include <vector>

namespace SoftwareLicenses::Halyard::Mac::Streamer {

// (component name, licence text)
using LicenseNotice = std::pair<std::string, std::string>;

// The licence notices of the outside components the streamer program links.
class GeneratedLicenses {
public:
    GeneratedLicenses() = delete;
    static const std::vector<LicenseNotice>& Licenses();
};

}  // namespace SoftwareLicenses::Halyard::Mac::Streamer
