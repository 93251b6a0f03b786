#pragma once
#include <Halyard/Interfaces/Platform.h>

namespace Halyard::Networking {

struct ConnectionRequestEventArgs {
    Interfaces::Platform Platform = Interfaces::Platform::Primary;
    // The local channels are to be encrypted.
    bool Encrypt = true;
};

}  // namespace Halyard::Networking
