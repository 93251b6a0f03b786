#pragma once
#include <memory>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Streamer/Common/Helpers/IPermission.h>
#include <Halyard/Streamer/Forms/ContentPage.h>

namespace Halyard::Streamer::Forms {

// One row of the permissions list: state image, name, description and an apply button.
class PermissionsItem final : public ContentPage {
public:
    PermissionsItem();
    ~PermissionsItem() override;

    const std::shared_ptr<Common::Helpers::IPermission>& Permission() const { return _permission; }
    // Rebinds the row's data to the permission (null shows nothing and makes the button inert).
    void Permission(std::shared_ptr<Common::Helpers::IPermission> permission);

    static constexpr const char* AcquiredImageName = "qrc:/Halyard/Forms/images/permission_granted.png";
    static constexpr const char* MissingImageName = "qrc:/Halyard/Forms/images/permission_missing.png";

    // Fire and forget: a failed request goes to the unhandled-failure path.
    void OnApplyButtonClicked();

private:
    std::shared_ptr<Common::Helpers::IPermission> _permission;
    Core::SerialDisposable _dataBindings;
};

}  // namespace Halyard::Streamer::Forms
