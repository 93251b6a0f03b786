/*
 * Gives failures that no caller can receive to a replaceable handler, or to the log when none is
 * set or the handler itself fails. The handler and its mutex live inside functions, so they are
 * ready even for code that runs during static initialisation.
 */
#include <Halyard/Core/UnhandledError.h>

#include <mutex>

#include <spdlog/spdlog.h>

namespace Halyard::Core {

namespace {
std::mutex& HandlerMutex() {
    static std::mutex mutex;
    return mutex;
}
UnhandledErrorHandler& Handler() {
    static UnhandledErrorHandler handler;
    return handler;
}

void LogFailure(std::exception_ptr error, const char* where) noexcept {
    const char* place = where ? where : "background work";
    try {
        try {
            if (error) std::rethrow_exception(error);
            spdlog::error("Unhandled failure in {}", place);
        } catch (const std::exception& e) {
            spdlog::error("Unhandled failure in {}: {}", place, e.what());
        } catch (...) {
            spdlog::error("Unhandled failure of an unknown kind in {}", place);
        }
    } catch (...) {
        // The logger itself failed (out of memory, a broken sink): there is nowhere left to report.
    }
}
}  // namespace

UnhandledErrorHandler SetUnhandledErrorHandler(UnhandledErrorHandler handler) {
    std::lock_guard lock(HandlerMutex());
    // The swap leaves the previous handler in the parameter, which is returned so that the caller
    // can restore it.
    std::swap(Handler(), handler);
    return handler;
}

void ReportUnhandledError(std::exception_ptr error, const char* where) noexcept {
    UnhandledErrorHandler handler;
    try {
        std::lock_guard lock(HandlerMutex());
        // Working on a copy lets the handler run without the mutex, so it may itself install
        // another handler.
        handler = Handler();
    } catch (...) {
        handler = nullptr;  // copying the handler failed: fall back to the log
    }
    if (handler) {
        try {
            handler(error);
            return;
        } catch (...) {
            // The handler's own failure is logged first, then the original one below.
            LogFailure(std::current_exception(), "the unhandled-failure handler");
        }
    }
    LogFailure(error, where);
}

}  // namespace Halyard::Core
