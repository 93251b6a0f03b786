#pragma once
#include <string>

#include <Halyard/Core/Task.h>
#include <Halyard/Streamer/Common/Helpers/INotifyPropertyChanged.h>

namespace Halyard::Streamer::Common::Helpers {

class IPermission : public virtual INotifyPropertyChanged {
public:
    virtual std::string Name() const = 0;
    virtual std::string Description() const = 0;
    // Whether the operating system has granted it; changes are notified ("IsAcquired").
    virtual bool IsAcquired() const = 0;
    // Asks for the permission (prompt, or the system settings when it was denied).
    virtual Core::Task<> ApplyForPermission() = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
