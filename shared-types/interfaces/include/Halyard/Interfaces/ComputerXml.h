#pragma once
#include <Halyard/Interfaces/Computer.h>

#include <string>
#include <string_view>

namespace Halyard::Interfaces {

// The XML form of Computer carried by the discovery reply: data-contract style, UTF-8, no
// declaration and no byte-order mark, members in ordinal order.
struct ComputerXml {
    static constexpr const char* Namespace = "http://schemas.datacontract.org/2004/07/Halyard.Interfaces";
    static constexpr std::size_t MaxInputBytes = 1 << 20;
    static constexpr std::size_t MaxAdapters = 256;

    static std::string Write(const Computer& computer);
    // Accepts what Write writes (and the usual variations: prefixes, white space, members in any
    // order, unknown members). Throws InvalidDataException on anything else.
    static Computer Read(std::string_view xml);
};

}  // namespace Halyard::Interfaces
