#include <Halyard/Core/Exceptions.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Extensions/ProtectDataExtensions.h>

namespace Halyard::Streamer::Common::Extensions {

namespace {
// Returns a reference to the service, so the registration in AppServices must outlast the call
// made on it.
Helpers::IProtectedDataHelper& Store() {
    auto helper = AppServices::ProtectedDataHelper;
    if (!helper) throw Core::InvalidOperationException("no protected-data service is registered");
    return *helper;
}
}  // namespace

std::string ProtectDataExtensions::ProtectData(const std::string& value, const std::string& keyName,
                                               const std::vector<uint8_t>& entropy) {
    return Store().Protect(keyName, value, entropy);
}

std::optional<std::string> ProtectDataExtensions::UnprotectData(const std::string& handle,
                                                                const std::vector<uint8_t>& entropy) {
    return Store().Unprotect(handle, entropy);
}

}  // namespace Halyard::Streamer::Common::Extensions
