#pragma once
#include <memory>
#include <vector>

#include <Halyard/Core/Event.h>
#include <Halyard/Streamer/Common/Helpers/IPermissionSeeker.h>
#include <Halyard/Streamer/Forms/ContentPage.h>
#include <Halyard/Streamer/Forms/PanelListView.h>
#include <Halyard/Streamer/Forms/PermissionsItem.h>

namespace Halyard::Streamer::Forms {

// The permissions window: one row per permission of the seeker; never closes its own window.
class PermissionsPage final : public ContentPage {
public:
    PermissionsPage();
    ~PermissionsPage() override;

    // AppServices::PermissionSeeker at each read.
    static std::shared_ptr<Common::Helpers::IPermissionSeeker> PermissionSeeker();

    const std::vector<std::unique_ptr<PermissionsItem>>& Items() const { return _items; }

private:
    void AddRow(const Common::Helpers::PermissionPtr& permission);

    QQuickItem* _rows = nullptr;
    std::vector<std::unique_ptr<PermissionsItem>> _items;
    Core::Subscription _added;
};

}  // namespace Halyard::Streamer::Forms
