// The computer record's XML comes from the network on the headset side: any bytes must give a
// record or a clean invalid-data failure, and what is read must write and read back the same.
#include <Halyard/Core/Exceptions.h>
#include <Halyard/Interfaces/ComputerXml.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace Halyard::Interfaces;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto computer = ComputerXml::Read(std::string_view(reinterpret_cast<const char*>(data), size));
        auto again = ComputerXml::Read(ComputerXml::Write(computer));
        if (again.Key != computer.Key || again.IV != computer.IV || again.ConnectionID != computer.ConnectionID ||
            again.PrivateAdapters.size() != computer.PrivateAdapters.size())
            std::abort();
    } catch (const Halyard::Core::InvalidDataException&) {
    }
    return 0;
}
