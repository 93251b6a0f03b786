// This build has no Linux capture services yet: the host runs on the fakes.
#include <stdexcept>

namespace Halyard::Testing::SessionHost::detail {

void UseLinuxPlatformServices(bool) {
    throw std::runtime_error("the Linux platform services are not in this build");
}

}  // namespace Halyard::Testing::SessionHost::detail
