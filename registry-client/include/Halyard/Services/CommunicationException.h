#pragma once
#include <stdexcept>
#include <string>

namespace Halyard::Services {

// A web-service call failed in transport (connection, TLS, HTTP status, unreadable reply).
class CommunicationException : public std::runtime_error {
public:
    explicit CommunicationException(const std::string& message) : std::runtime_error(message) {}
};

// The service answered with a SOAP fault.
class FaultException : public CommunicationException {
public:
    FaultException(std::string code, const std::string& reason)
        : CommunicationException("service fault: " + reason), _code(std::move(code)) {}
    const std::string& Code() const { return _code; }

private:
    std::string _code;
};

// A faulted channel was closed instead of aborted.
class CommunicationObjectFaultedException : public CommunicationException {
public:
    CommunicationObjectFaultedException() : CommunicationException("the channel is in the faulted state") {}
};

}  // namespace Halyard::Services
