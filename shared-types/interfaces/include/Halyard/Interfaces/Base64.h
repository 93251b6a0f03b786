#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Halyard::Interfaces::Base64 {

std::string Encode(const std::uint8_t* data, std::size_t size);
inline std::string Encode(const std::vector<std::uint8_t>& data) { return Encode(data.data(), data.size()); }

// Strict decoding (standard alphabet, '=' padding; XML white space is skipped). Returns nothing
// when the text is not valid Base64.
std::optional<std::vector<std::uint8_t>> Decode(std::string_view text);

}  // namespace Halyard::Interfaces::Base64
