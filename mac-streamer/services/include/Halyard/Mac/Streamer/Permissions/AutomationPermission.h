#pragma once
#include <functional>

#include <Halyard/Mac/Streamer/Permissions/PermissionBase.h>

namespace Halyard::Mac::Streamer::Permissions {

// Trust to inject input (accessibility).
class AutomationPermission final : public PermissionBase {
public:
    // isTrusted(prompt): whether this process may inject input; the platform's probe by default.
    AutomationPermission(std::string name, std::string description,
                         std::function<bool(bool prompt)> isTrusted = nullptr);

    bool CheckForPermission() override;
    Core::Task<> ApplyForPermission() override;

private:
    std::function<bool(bool)> _isTrusted;
};

}  // namespace Halyard::Mac::Streamer::Permissions
