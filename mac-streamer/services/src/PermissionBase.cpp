/*
 * Holds the acquired state of a permission and polls in the background until it is granted. Each
 * poll calls the derived class's CheckForPermission.
 */
#include <Halyard/Mac/Streamer/Permissions/PermissionBase.h>

#include <Halyard/Core/Exceptions.h>

namespace Halyard::Mac::Streamer::Permissions {

PermissionBase::PermissionBase(std::string name, std::string description)
    : _name(std::move(name)), _description(std::move(description)) {
    if (_name.empty()) throw Core::ArgumentException("A permission needs a name");
    if (_description.empty()) throw Core::ArgumentException("A permission needs a description");
}

void PermissionBase::SetIsAcquired(bool value) {
    // The atomic exchange returns the old value, so when two threads set true at once, just one of
    // them raises the notification.
    if (_isAcquired.exchange(value) != value) OnPropertyChanged("IsAcquired");
}

Core::Task<> PermissionBase::PollTask() const {
    std::lock_guard lock(_pollMutex);
    return _pollTask;
}

Core::Task<> PermissionBase::PollForAcquisition() {
    std::lock_guard lock(_pollMutex);
    // Callers share a poll that is still running; a new one starts only after the last has
    // completed.
    if (_pollTask.IsValid() && !_pollTask.IsCompleted()) return _pollTask;
    auto weak = weak_from_this();
    if (weak.expired()) throw Core::InvalidOperationException("A permission must be owned by a shared_ptr to poll");
    _pollTask = Core::Task<>::Run([weak] { return PollLoop(weak); });
    return _pollTask;
}

Core::Task<> PermissionBase::PollLoop(std::weak_ptr<PermissionBase> weak) {
    while (true) {
        int interval = 0;
        {
            // The strong reference ends with this block, before the delay, so waiting does not
            // keep the permission alive.
            auto self = weak.lock();
            if (!self || self->CheckForPermission()) co_return;
            interval = self->PollInterval();
        }
        auto delay = Core::Task<>::Delay(interval);
        co_await delay;
    }
}

}  // namespace Halyard::Mac::Streamer::Permissions
