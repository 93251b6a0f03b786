#pragma once
// Reactive code reports failures that no subscriber handles on the process-wide path of
// Halyard/Core/UnhandledError.h; the names are here for the reactive callers.
#include <Halyard/Core/UnhandledError.h>

namespace Halyard::Core::Reactive {

using Core::ReportUnhandledError;
using Core::SetUnhandledErrorHandler;
using Core::UnhandledErrorHandler;

}  // namespace Halyard::Core::Reactive
