#pragma once
// The records use the core four-part version number.
#include <Halyard/Core/Version.h>

namespace Halyard::Interfaces {
using Version = Core::Version;
}  // namespace Halyard::Interfaces
