#pragma once
#include <memory>

namespace Halyard::Services {

enum class CommunicationState { Created, Opening, Opened, Closing, Closed, Faulted };

// A channel that can be closed, aborted and reports whether it faulted.
class ICommunicationObject {
public:
    virtual ~ICommunicationObject() = default;
    virtual CommunicationState State() const = 0;
    // Throws CommunicationObjectFaultedException when faulted.
    virtual void Close() = 0;
    // Never fails.
    virtual void Abort() noexcept = 0;
};

// A channel for a service contract: the contract's operations plus the channel's lifecycle.
template <class TContract>
class IClientChannel : public TContract, public ICommunicationObject {};

// Makes fresh channels for one contract, one binding and one endpoint address.
template <class TContract>
class IChannelFactory {
public:
    virtual ~IChannelFactory() = default;
    // May throw or return null when no channel can be made.
    virtual std::shared_ptr<IClientChannel<TContract>> CreateChannel() = 0;
};

}  // namespace Halyard::Services
