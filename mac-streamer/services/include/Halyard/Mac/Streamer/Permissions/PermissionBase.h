#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <Halyard/Core/Task.h>
#include <Halyard/Streamer/Common/Helpers/IPermission.h>

namespace Halyard::Mac::Streamer::Permissions {

// A permission the user grants in the operating system. Permissions live in shared_ptr: a poll
// holds only a weak reference, so dropping a permission ends its poll.
class PermissionBase : public ::Halyard::Streamer::Common::Helpers::IPermission,
                       public std::enable_shared_from_this<PermissionBase> {
public:
    static constexpr int DefaultPollInterval = 2500;

    // ArgumentException for an empty name or description.
    PermissionBase(std::string name, std::string description);

    std::string Name() const override { return _name; }
    std::string Description() const override { return _description; }
    bool IsAcquired() const override { return _isAcquired.load(); }

    int PollInterval() const { return _pollInterval.load(); }
    void SetPollInterval(int milliseconds) { _pollInterval.store(milliseconds); }
    Core::Task<> PollTask() const;

    // The poll under way, or a new one on the pool that checks every PollInterval until granted.
    Core::Task<> PollForAcquisition();
    // Asks the operating system and stores the answer in IsAcquired.
    virtual bool CheckForPermission() = 0;

protected:
    // Notifies "IsAcquired" when the value changes.
    void SetIsAcquired(bool value);

private:
    static Core::Task<> PollLoop(std::weak_ptr<PermissionBase> weak);

    std::string _name;
    std::string _description;
    std::atomic<bool> _isAcquired{false};
    std::atomic<int> _pollInterval{DefaultPollInterval};
    mutable std::mutex _pollMutex;
    Core::Task<> _pollTask;
};

}  // namespace Halyard::Mac::Streamer::Permissions
