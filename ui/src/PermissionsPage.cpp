#include <Halyard/Streamer/Forms/PermissionsPage.h>

#include <Halyard/Core/Exceptions.h>
#include <Halyard/Streamer/Common/AppServices.h>

namespace Halyard::Streamer::Forms {

using Common::AppServices;
using Enums::ThemeItem;

PermissionsPage::PermissionsPage() : ContentPage("PermissionsPage.qml") {
    _rows = qobject_cast<QQuickItem*>(Find(PanelListView::RowsElementName));
    auto seeker = PermissionSeeker();
    if (!seeker) throw Core::InvalidOperationException("AppServices::PermissionSeeker is not set");
    // The collection changes only on the main thread at start-up, so rows follow it directly.
    for (const auto& permission : seeker->Permissions()) AddRow(permission);
    _added = seeker->PermissionAdded().Subscribe(
        [this](const Common::Helpers::PermissionPtr& permission, size_t) { AddRow(permission); });
    BindTheme(_root, "color", ThemeItem::PageBackground);
}

PermissionsPage::~PermissionsPage() {
    // The subscription ends first, so no new row can be added while the rows are being destroyed.
    _added.Dispose();
    _items.clear();
}

std::shared_ptr<Common::Helpers::IPermissionSeeker> PermissionsPage::PermissionSeeker() {
    return AppServices::PermissionSeeker;
}

void PermissionsPage::AddRow(const Common::Helpers::PermissionPtr& permission) {
    auto item = std::make_unique<PermissionsItem>();
    item->Permission(permission);
    QQuickItem* view = item->Root();
    view->setParentItem(_rows);
    view->setHeight(PanelListView::RowHeight);
    view->setWidth(_rows->width());
    // widthChanged reports only later changes, hence the direct setWidth above. With view as
    // context object, Qt drops the connection when the row is destroyed.
    connect(_rows, &QQuickItem::widthChanged, view, [view, rows = _rows] { view->setWidth(rows->width()); });
    _items.push_back(std::move(item));
}

}  // namespace Halyard::Streamer::Forms
