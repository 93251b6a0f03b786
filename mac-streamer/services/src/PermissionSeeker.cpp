/*
 * Keeps a list of permissions and polls until all of them are acquired. One mutex guards both the
 * list and the poll task, and it is released before permissions are queried or listeners are told.
 */
#include <Halyard/Mac/Streamer/Permissions/PermissionSeeker.h>

#include <Halyard/Core/Exceptions.h>

namespace Halyard::Mac::Streamer::Permissions {

using ::Halyard::Streamer::Common::Helpers::PermissionPtr;

const std::string PermissionSeeker::AllAuthorizedPropertyName = "AllPermissionsAuthorized";

// Returns a copy, so callers can walk it while another thread adds a permission.
std::vector<PermissionPtr> PermissionSeeker::Permissions() const {
    std::lock_guard lock(_mutex);
    return _permissions;
}

void PermissionSeeker::AddPermission(PermissionPtr permission) {
    if (!permission) throw Core::ArgumentException("permission is null");
    size_t index;
    {
        std::lock_guard lock(_mutex);
        _permissions.push_back(permission);
        index = _permissions.size() - 1;
    }
    _permissionAdded.Raise(permission, index);
}

// An empty list counts as authorized, so polling with no permissions ends at its first check.
bool PermissionSeeker::CheckAuthorizedPermissions() {
    for (auto& permission : Permissions())
        if (!permission->IsAcquired()) return false;
    return true;
}

Core::Task<> PermissionSeeker::PollForAuthorizedPermissions() {
    std::lock_guard lock(_mutex);
    // Callers share a poll that is still running; a new one starts only after the last has
    // completed.
    if (_pollTask.IsValid() && !_pollTask.IsCompleted()) return _pollTask;
    auto weak = weak_from_this();
    if (weak.expired())
        throw Core::InvalidOperationException("The permission seeker must be owned by a shared_ptr to poll");
    _pollTask = Core::Task<>::Run([weak] { return PollLoop(weak); });
    return _pollTask;
}

Core::Task<> PermissionSeeker::PollLoop(std::weak_ptr<PermissionSeeker> weak) {
    while (true) {
        {
            // The strong reference ends with this block, before the delay, so a waiting poll does
            // not keep the seeker alive.
            auto self = weak.lock();
            if (!self) co_return;
            if (self->CheckAuthorizedPermissions()) {
                self->OnPropertyChanged(AllAuthorizedPropertyName);
                co_return;
            }
        }
        auto delay = Core::Task<>::Delay(PollInterval());
        co_await delay;
    }
}

}  // namespace Halyard::Mac::Streamer::Permissions
