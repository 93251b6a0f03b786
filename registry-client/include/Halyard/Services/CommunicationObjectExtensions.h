#pragma once
#include <Halyard/Services/ICommunicationObject.h>

namespace Halyard::Services {

struct CommunicationObjectExtensions {
    // Aborts a faulted channel, closes any other; a failing close reaches the caller.
    static void CloseGracefully(ICommunicationObject* channel) {
        if (channel == nullptr) return;
        if (channel->State() == CommunicationState::Faulted) channel->Abort();
        else channel->Close();
    }
};

}  // namespace Halyard::Services
