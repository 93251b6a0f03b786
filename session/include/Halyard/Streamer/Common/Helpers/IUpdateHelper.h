#pragma once
#include <Halyard/Core/Task.h>
#include <Halyard/Streamer/Common/Enums/UpdateMessageType.h>
#include <Halyard/Streamer/Common/Helpers/SharedTypes.h>

namespace Halyard::Streamer::Common::Helpers {

class IUpdateHelper {
public:
    virtual ~IUpdateHelper() = default;
    virtual Observable<Enums::UpdateMessageType> UpdateMessage() = 0;
    // A newer installer has been downloaded and validated and can be applied.
    virtual bool IsUpdateAvailable() const = 0;
    // Looks for a newer version and, when there is one, downloads and validates it.
    virtual Core::Task<> CheckForUpdates() = 0;
    // Installs the downloaded update; the process ends as part of it.
    virtual Core::Task<> ApplyUpdate() = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
