#pragma once
// The structured logger as the session and the layers above use it: one root logger in
// AppServices::MainLogger, and per-class context loggers from ForContext<T>(). Events go to spdlog;
// where spdlog writes is configuration of the program, not of this library.
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include <spdlog/fmt/fmt.h>

namespace spdlog {
class logger;
}

namespace Halyard::Streamer::Common {

class Logger;
using LoggerPtr = std::shared_ptr<Logger>;

class Logger : public std::enable_shared_from_this<Logger> {
public:
    // Wraps an spdlog logger; null means spdlog's default logger at the time of each event.
    explicit Logger(std::shared_ptr<spdlog::logger> sink = nullptr, std::string context = {});
    virtual ~Logger() = default;

    // A logger whose events carry the given source.
    virtual LoggerPtr ForContext(std::string_view context) const;
    template <class T>
    LoggerPtr ForContext() const {
        return ForContext(TypeName<T>());
    }

    const std::string& Context() const { return _context; }

    void Debug(std::string_view message) const { Write(Level::Debug, nullptr, message); }
    void Debug(const std::exception& error, std::string_view message) const { Write(Level::Debug, &error, message); }
    void Debug(std::exception_ptr error, std::string_view message) const;
    void Information(std::string_view message) const { Write(Level::Information, nullptr, message); }
    void Error(std::string_view message) const { Write(Level::Error, nullptr, message); }
    void Error(const std::exception& error, std::string_view message) const { Write(Level::Error, &error, message); }
    void Error(std::exception_ptr error, std::string_view message) const;
    void Fatal(std::string_view message) const { Write(Level::Fatal, nullptr, message); }
    void Fatal(const std::exception& error, std::string_view message) const { Write(Level::Fatal, &error, message); }
    void Fatal(std::exception_ptr error, std::string_view message) const;

    // Formatting conveniences (fmt syntax).
    template <class... A>
    void DebugF(fmt::format_string<A...> format, A&&... args) const {
        Debug(fmt::format(format, std::forward<A>(args)...));
    }
    template <class... A>
    void InformationF(fmt::format_string<A...> format, A&&... args) const {
        Information(fmt::format(format, std::forward<A>(args)...));
    }
    template <class... A>
    void ErrorF(fmt::format_string<A...> format, A&&... args) const {
        Error(fmt::format(format, std::forward<A>(args)...));
    }

    enum class Level { Debug, Information, Error, Fatal };

    // The readable name of a type, without namespaces.
    template <class T>
    static std::string TypeName() {
        return ShortTypeName(typeid(T).name());
    }
    static std::string ShortTypeName(const char* mangled);

protected:
    // One event; overridable so tests can record what is written.
    virtual void Write(Level level, const std::exception* error, std::string_view message) const;

private:
    std::shared_ptr<spdlog::logger> _sink;
    std::string _context;
};

// The context logger of T under AppServices::MainLogger, or under spdlog's default logger while
// start-up has not set one (so early code and tests never dereference a null logger).
LoggerPtr LogFor(std::string_view context);
template <class T>
LoggerPtr LogFor() {
    return LogFor(Logger::TypeName<T>());
}

}  // namespace Halyard::Streamer::Common
