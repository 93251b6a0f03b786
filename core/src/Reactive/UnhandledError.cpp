/*
 * Passes errors to one process-wide handler, or logs them when none is set.
 * SetUnhandledErrorHandler and ReportUnhandledError share the handler under one mutex.
 */
#include <Halyard/Core/Reactive/UnhandledError.h>

#include <mutex>

#include <spdlog/spdlog.h>

namespace Halyard::Core::Reactive {

namespace {
// Built on first use, so it works even when called while other static objects are being
// initialised.
std::mutex& HandlerMutex() {
    static std::mutex mutex;
    return mutex;
}
UnhandledErrorHandler& Handler() {
    static UnhandledErrorHandler handler;
    return handler;
}

void LogFailure(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
        spdlog::error("Unhandled failure in a reactive subscription");
    } catch (const std::exception& e) {
        spdlog::error("Unhandled failure in a reactive subscription: {}", e.what());
    } catch (...) {
        spdlog::error("Unhandled failure of an unknown kind in a reactive subscription");
    }
}
}  // namespace

void SetUnhandledErrorHandler(UnhandledErrorHandler handler) {
    std::lock_guard lock(HandlerMutex());
    Handler() = std::move(handler);
}

void ReportUnhandledError(std::exception_ptr error) noexcept {
    UnhandledErrorHandler handler;
    {
        std::lock_guard lock(HandlerMutex());
        // Works on a copy so that the handler runs without the mutex and may install another
        // handler.
        handler = Handler();
    }
    try {
        if (handler) {
            handler(error);
            return;
        }
    } catch (...) {
        // The handler's own failure is logged first, then control falls through to log the
        // original error too.
        LogFailure(std::current_exception());
    }
    LogFailure(error);
}

}  // namespace Halyard::Core::Reactive
