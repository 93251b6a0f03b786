#pragma once
#include <string>

#include <Halyard/Core/BindableBase.h>
#include <Halyard/Core/Task.h>

namespace Halyard::Streamer::Common::Helpers {

// Raises property changes through BindableBase::PropertyChanged ("IsAcquired").
class IPermission : public Core::BindableBase {
public:
    virtual std::string Name() const = 0;
    virtual std::string Description() const = 0;
    // Whether the operating system has granted it; changes are notified ("IsAcquired").
    virtual bool IsAcquired() const = 0;
    // Asks for the permission (prompt, or the system settings when it was denied).
    virtual Core::Task<> ApplyForPermission() = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
