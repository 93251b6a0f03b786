#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <Halyard/Streamer/Common/Helpers/IPermissionSeeker.h>

namespace Halyard::Mac::Streamer::Permissions {

class PermissionSeeker final : public ::Halyard::Streamer::Common::Helpers::IPermissionSeeker,
                               public std::enable_shared_from_this<PermissionSeeker> {
public:
    static constexpr int DefaultPollInterval = 5000;
    // The property name of the notification raised when every permission is granted.
    static const std::string AllAuthorizedPropertyName;

    PermissionSeeker() = default;

    std::vector<::Halyard::Streamer::Common::Helpers::PermissionPtr> Permissions() const override;
    const Core::Event<const ::Halyard::Streamer::Common::Helpers::PermissionPtr&, size_t>& PermissionAdded()
        const override {
        return _permissionAdded;
    }
    void AddPermission(::Halyard::Streamer::Common::Helpers::PermissionPtr permission) override;
    // Reads the stored states only.
    bool CheckAuthorizedPermissions() override;
    // Needs the seeker to live in a shared_ptr.
    Core::Task<> PollForAuthorizedPermissions() override;

    static int PollInterval() { return _pollInterval.load(); }
    static void SetPollInterval(int milliseconds) { _pollInterval.store(milliseconds); }

private:
    // Static with a weak reference, so the parameter alone does not keep the seeker alive; it must
    // be locked before any member is used.
    static Core::Task<> PollLoop(std::weak_ptr<PermissionSeeker> weak);

    // In milliseconds: 5000 is five seconds, twice the default of PermissionBase. Atomic because
    // no single seeker's _mutex could guard a static.
    static inline std::atomic<int> _pollInterval{DefaultPollInterval};
    mutable std::mutex _mutex;
    std::vector<::Halyard::Streamer::Common::Helpers::PermissionPtr> _permissions;
    Core::Event<const ::Halyard::Streamer::Common::Helpers::PermissionPtr&, size_t> _permissionAdded;
    Core::Task<> _pollTask;
};

}  // namespace Halyard::Mac::Streamer::Permissions
