// The update record reader on hostile bytes: a record or a clear error, nothing else.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Mac/Streamer/MacUpdateHelper.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    try {
        auto update = Halyard::Mac::Streamer::MacUpdateHelper::DeserializeJsonFromStream(&stream);
        if (update) (void)update->Length;
    } catch (const Halyard::Core::InvalidDataException&) {
    }
    return 0;
}
