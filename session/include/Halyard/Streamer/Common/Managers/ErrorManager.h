#pragma once
#include <exception>
#include <string>

namespace Halyard::Streamer::Common::Managers {

// Reporting hooks kept for callers of other builds; they do nothing here.
class ErrorManager {
public:
    ErrorManager() = delete;
    static void ShowError(const std::string&, const std::string&) {}
};

class ExceptionReporting {
public:
    ExceptionReporting() = delete;
    static void Report(const std::exception&) {}
};

}  // namespace Halyard::Streamer::Common::Managers
