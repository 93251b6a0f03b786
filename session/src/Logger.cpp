#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Logger.h>

#include <cxxabi.h>

#include <spdlog/spdlog.h>
#include <cstdlib>

namespace Halyard::Streamer::Common {

namespace {
// An exception pointer can only be read by rethrowing it. Null gives an empty text, and a type
// outside std::exception a fixed one.
std::string Describe(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}
}  // namespace

Logger::Logger(std::shared_ptr<spdlog::logger> sink, std::string context)
    : _sink(std::move(sink)), _context(std::move(context)) {}

LoggerPtr Logger::ForContext(std::string_view context) const {
    return std::make_shared<Logger>(_sink, std::string(context));
}

void Logger::Debug(std::exception_ptr error, std::string_view message) const {
    Debug(fmt::format("{}: {}", message, Describe(error)));
}
void Logger::Error(std::exception_ptr error, std::string_view message) const {
    Error(fmt::format("{}: {}", message, Describe(error)));
}
void Logger::Fatal(std::exception_ptr error, std::string_view message) const {
    Fatal(fmt::format("{}: {}", message, Describe(error)));
}

std::string Logger::ShortTypeName(const char* mangled) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    // __cxa_demangle allocates with malloc, hence free; after a failure the pointer is null, which
    // free accepts.
    std::free(demangled);
    // Drop namespaces but keep template arguments readable.
    auto angle = name.find('<');
    // Searching backwards from the bracket leaves the arguments whole: "A::B<C::D>" becomes
    // "B<C::D>", not "D>".
    auto colon = name.rfind("::", angle == std::string::npos ? std::string::npos : angle);
    if (colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

void Logger::Write(Level level, const std::exception* error, std::string_view message) const {
    auto sink = _sink ? _sink : spdlog::default_logger();
    if (!sink) return;
    auto spdLevel = level == Level::Debug         ? spdlog::level::debug
                    : level == Level::Information ? spdlog::level::info
                    : level == Level::Error       ? spdlog::level::err
                                                  : spdlog::level::critical;
    if (!sink->should_log(spdLevel)) return;
    if (error) sink->log(spdLevel, "[{}] {}: {}", _context, message, error->what());
    else sink->log(spdLevel, "[{}] {}", _context, message);
    if (level == Level::Fatal) sink->flush();
}

LoggerPtr LogFor(std::string_view context) {
    static const LoggerPtr fallback = std::make_shared<Logger>();
    auto root = AppServices::MainLogger ? AppServices::MainLogger : fallback;
    return root->ForContext(context);
}

}  // namespace Halyard::Streamer::Common
