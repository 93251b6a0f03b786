#pragma once
#include <stdexcept>
#include <string>

namespace Halyard::Streamer::Common::Exceptions {

// A failure that happened on the headset, as its message 3 reports it. The stack trace is the
// headset's, not a local one.
class MobileException : public std::runtime_error {
public:
    MobileException(const std::string& message, std::string stackTrace)
        : std::runtime_error(message), _stackTrace(std::move(stackTrace)) {}
    const std::string& StackTrace() const noexcept { return _stackTrace; }

private:
    std::string _stackTrace;
};

}  // namespace Halyard::Streamer::Common::Exceptions
