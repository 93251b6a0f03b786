#pragma once
// Where a failure goes when a subscription has no error handler, or when a handler itself throws.
// Nothing is rethrown into the producing thread (an encoder or capture thread must not die for a
// consumer's fault); the default logs the failure, and the application installs its own path.
#include <exception>
#include <functional>

namespace Halyard::Core::Reactive {

using UnhandledErrorHandler = std::function<void(std::exception_ptr)>;

// Replaces the process-wide handler; an empty handler restores the default (log at error level).
void SetUnhandledErrorHandler(UnhandledErrorHandler handler);
// Hands the failure to the current handler; never throws.
void ReportUnhandledError(std::exception_ptr error) noexcept;

}  // namespace Halyard::Core::Reactive
