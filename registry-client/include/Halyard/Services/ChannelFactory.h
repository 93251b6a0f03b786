#pragma once
#include <Halyard/Services/HttpBinding.h>
#include <Halyard/Services/ICommunicationObject.h>

#include <memory>
#include <string>

namespace Halyard::Services {

// Makes the channel factory of a contract for a binding and an address. Specialised per contract
// (IComputerRegistry in ComputerRegistryClient.h).
template <class TContract>
std::shared_ptr<IChannelFactory<TContract>> CreateChannelFactory(const HttpBinding& binding,
                                                                 const std::string& address);

}  // namespace Halyard::Services
