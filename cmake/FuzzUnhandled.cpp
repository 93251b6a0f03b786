// Linked into every fuzz target: a failure that escapes background work (pool work, a timer, a
// subscription) would end the real program, so it aborts the input, which the fuzzer and the
// replay driver report as a crash with the failure's text.
#include <Halyard/Core/UnhandledError.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {
void AbortOnUnhandled(std::exception_ptr error) {
    const char* text = "a failure without an exception";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unhandled failure in background work: %s\n", e.what());
        std::abort();
    } catch (...) {
        text = "a failure that is not a std::exception";
    }
    std::fprintf(stderr, "unhandled failure in background work: %s\n", text);
    std::abort();
}

const bool installed = [] {
    Halyard::Core::SetUnhandledErrorHandler(&AbortOnUnhandled);
    return true;
}();
}  // namespace
