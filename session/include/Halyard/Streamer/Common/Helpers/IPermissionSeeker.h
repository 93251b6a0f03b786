#pragma once
#include <memory>
#include <vector>

#include <Halyard/Core/BindableBase.h>
#include <Halyard/Core/Event.h>
#include <Halyard/Core/Task.h>
#include <Halyard/Streamer/Common/Helpers/IPermission.h>

namespace Halyard::Streamer::Common::Helpers {

using PermissionPtr = std::shared_ptr<IPermission>;

class IPermissionSeeker : public Core::BindableBase {
public:
    // The list shown in the permissions window (a snapshot; PermissionAdded tells of additions).
    virtual std::vector<PermissionPtr> Permissions() const = 0;
    // Raised with the appended permission and its index, as an observable collection would.
    virtual const Core::Event<const PermissionPtr&, size_t>& PermissionAdded() const = 0;
    virtual void AddPermission(PermissionPtr permission) = 0;
    // True when every permission is acquired.
    virtual bool CheckAuthorizedPermissions() = 0;
    // Once every permission is acquired, raises a property change and completes.
    virtual Core::Task<> PollForAuthorizedPermissions() = 0;
};

}  // namespace Halyard::Streamer::Common::Helpers
