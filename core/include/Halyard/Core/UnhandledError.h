#pragma once
// The one path for a failure that no code catches: pool work, timer callbacks, cancellation
// callbacks, scheduled work and reactive subscriptions without an error handler. Nothing is
// rethrown into the thread that met the failure (a pool worker, the timer thread or an encoder
// thread must not die for someone else's fault). Without a handler the failure is logged at error
// level through the default logger, which the program points at its main logger; the application
// installs its own handler, which logs the failure as fatal and ends the process.
#include <exception>
#include <functional>

namespace Halyard::Core {

using UnhandledErrorHandler = std::function<void(std::exception_ptr)>;

// Replaces the process-wide handler and returns the one it replaced, so a caller that installs its
// own for a while can put the previous one back; an empty handler restores the default (log at
// error level).
UnhandledErrorHandler SetUnhandledErrorHandler(UnhandledErrorHandler handler);
// Hands the failure to the current handler; never throws. `where` names the catching place for the
// default log line.
void ReportUnhandledError(std::exception_ptr error, const char* where = nullptr) noexcept;

}  // namespace Halyard::Core
