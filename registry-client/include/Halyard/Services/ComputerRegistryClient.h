#pragma once
#include <Halyard/Interfaces/IComputerRegistry.h>
#include <Halyard/Services/ChannelFactory.h>
#include <Halyard/Services/ComputerRegistrySoap.h>
#include <Halyard/Services/ServiceHelper.h>

namespace Halyard::Services {

// Channels to the registry service over HTTPS (libcurl). Each channel is one call's connection;
// a transport failure or time-out faults it.
template <>
std::shared_ptr<IChannelFactory<Interfaces::IComputerRegistry>> CreateChannelFactory<Interfaces::IComputerRegistry>(
    const HttpBinding& binding, const std::string& address);

}  // namespace Halyard::Services
