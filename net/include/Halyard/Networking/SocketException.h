#pragma once
#include <Halyard/Core/Exceptions.h>

#include <string>

namespace Halyard::Networking {

// A failed socket call, with the errno value it gave.
class SocketException : public Core::IOException {
public:
    SocketException(int errorCode, const std::string& operation);
    int ErrorCode() const { return _errorCode; }

private:
    int _errorCode;
};

}  // namespace Halyard::Networking
