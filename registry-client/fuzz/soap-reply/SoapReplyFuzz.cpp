// Registry replies are outside input: parsing any bytes must end in a token or a clean failure.
#include <Halyard/Services/CommunicationException.h>
#include <Halyard/Services/ComputerRegistrySoap.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using Halyard::Services::ComputerRegistrySoap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        auto token = ComputerRegistrySoap::ParseRegisterResponse(body);
        // A token that got through must be usable.
        if (!token || token->ConnectionID.empty() || token->IV.size() != 16) std::abort();
        token->CryptoProvider();
    } catch (const Halyard::Services::CommunicationException&) {
    }
    try {
        ComputerRegistrySoap::ParseUnregisterResponse(body);
    } catch (const Halyard::Services::CommunicationException&) {
    }
    return 0;
}
