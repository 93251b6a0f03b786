#pragma once
#include <string>

namespace Halyard::Core {

// Names the calling thread (truncated to the 15 characters Linux keeps).
void SetCurrentThreadName(const std::string& name);
// Raises the calling thread to the highest priority the process may use; best effort.
void SetCurrentThreadHighestPriority();

}  // namespace Halyard::Core
