#pragma once
#include <string>
#include <string_view>

namespace Halyard::Networking::detail {

// Well-formed UTF-8 is kept; each maximal ill-formed subsequence becomes U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);

}  // namespace Halyard::Networking::detail
