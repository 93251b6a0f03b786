#pragma once
#include <Halyard/Interfaces/NetworkAdapter.h>
#include <Halyard/Interfaces/OS.h>
#include <Halyard/Interfaces/PlatformAccessToken.h>
#include <Halyard/Interfaces/RegistrationToken.h>
#include <Halyard/Interfaces/Version.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Halyard::Interfaces {

// Contract of the outside registry web service. Operations block and throw on any failure
// (transport error, time-out, service fault, unusable reply).
class IComputerRegistry {
public:
    virtual ~IComputerRegistry() = default;

    virtual std::shared_ptr<RegistrationToken> Register(const std::vector<PlatformAccessToken>& tokens,
                                                        const std::string& computerId, const std::string& computerName,
                                                        const std::string& description, OS os, const Version& version,
                                                        const std::vector<NetworkAdapter>& privateAdapters,
                                                        bool allowRemoteConnections, bool flag) = 0;

    virtual void Unregister(const std::vector<std::uint8_t>& connectionId) = 0;
};

}  // namespace Halyard::Interfaces
