#pragma once
#include <functional>

#include <Halyard/Mac/Streamer/Permissions/PermissionBase.h>

namespace Halyard::Mac::Streamer::Permissions {

// On Linux screen capture is gated by reaching the X server; there is no window list to inspect,
// so the check asks the display directly.
class ScreenRecordingPermission final : public PermissionBase {
public:
    ScreenRecordingPermission(std::string name, std::string description, std::function<bool()> isAllowed = nullptr);

    bool CheckForPermission() override;
    // Runs the fixed request program and waits for it; IsAcquired stays as the construction check left it.
    Core::Task<> ApplyForPermission() override;

private:
    std::function<bool()> _isAllowed;
};

}  // namespace Halyard::Mac::Streamer::Permissions
