#pragma once
#include <Halyard/Streamer/Common/Enums/UninstallMessageType.h>
#include <Halyard/Streamer/Common/Helpers/SharedTypes.h>

namespace Halyard::Streamer::Common::Helpers {

class IUninstallHelper {
public:
    virtual ~IUninstallHelper() = default;
    virtual Observable<Enums::UninstallMessageType> UninstallRequestMessage() = 0;
    // Publishes UninstallMessageType::Requested.
    virtual void RequestUninstall() = 0;
    // Removes the application and ends the process.
    virtual void ConfirmUninstall() = 0;
    // Publishes UninstallMessageType::Cancelled.
    virtual void CancelUninstallRequest() = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
