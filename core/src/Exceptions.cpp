#include <Halyard/Core/Exceptions.h>

namespace Halyard::Core {

// Out of line and never inlined, so that its own frame is the one left out.
__attribute__((noinline)) TracedException::TracedException() noexcept : _stackTrace(StackTrace::Capture(1)) {}

}  // namespace Halyard::Core
