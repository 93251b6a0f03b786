#include <Halyard/Streamer/Forms/PermissionsItem.h>

#include <Halyard/Core/Reactive/ObserveProperty.h>
#include <Halyard/Core/Reactive/UnhandledError.h>
#include <Halyard/Streamer/Common/AppServices.h>

namespace Halyard::Streamer::Forms {

using Common::AppServices;
using Common::Helpers::IPermission;
using Enums::ThemeItem;

namespace {

// Takes the shared pointer by value, so the coroutine keeps the permission alive while the request
// runs, even if the row is destroyed meanwhile. The caller discards the task, so a failure has to
// be reported here or it would go unnoticed.
Core::Task<> Apply(std::shared_ptr<IPermission> permission) {
    try {
        auto request = permission->ApplyForPermission();
        co_await request;
    } catch (...) {
        Core::Reactive::ReportUnhandledError(std::current_exception());
    }
}

}  // namespace

PermissionsItem::PermissionsItem() : ContentPage("PermissionsItem.qml") {
    auto* button = Find("ApplyButton");
    BindTheme(Find("ItemRootGrid"), "color", ThemeItem::PageBackground);
    BindTheme(Find("NameLabel"), "color", ThemeItem::PrimaryText);
    BindTheme(Find("DescriptionLabel"), "color", ThemeItem::SecondaryText);
    BindTheme(button, "backgroundColor", ThemeItem::ButtonBackground);
    BindTheme(button, "textColor", ThemeItem::ButtonText);
    Connect(button, "clicked()", [this] { OnApplyButtonClicked(); });
}

PermissionsItem::~PermissionsItem() { _dataBindings.Dispose(); }

void PermissionsItem::Permission(std::shared_ptr<IPermission> permission) {
    _permission = std::move(permission);
    auto bindings = std::make_shared<Core::CompositeDisposable>();
    if (_permission) {
        auto p = _permission;
        auto scheduler = AppServices::MainThreadScheduler;
        QPointer<QObject> name(Find("NameLabel"));
        QPointer<QObject> description(Find("DescriptionLabel"));
        QPointer<QObject> image(Find("StateImage"));
        QPointer<QObject> button(Find("ApplyButton"));
        bindings->Add(Core::Reactive::ObserveProperty<std::string>(*p, "Name", [p] { return p->Name(); })
                          .ObserveOn(scheduler)
                          .Subscribe([name](const std::string& v) {
                              if (name) name->setProperty("text", QString::fromStdString(v));
                          }));
        bindings->Add(Core::Reactive::ObserveProperty<std::string>(*p, "Description", [p] { return p->Description(); })
                          .ObserveOn(scheduler)
                          .Subscribe([description](const std::string& v) {
                              if (description) description->setProperty("text", QString::fromStdString(v));
                          }));
        auto acquired = Core::Reactive::ObserveProperty<bool>(*p, "IsAcquired", [p] { return p->IsAcquired(); });
        bindings->Add(acquired.ObserveOn(scheduler).Subscribe([image](const bool& v) {
            if (image)
                image->setProperty("source", QUrl(QString::fromLatin1(v ? AcquiredImageName : MissingImageName)));
        }));
        bindings->Add(acquired.ObserveOn(scheduler).Subscribe([button](const bool& v) {
            if (button) button->setProperty("enabled", !v);
        }));
    }
    _dataBindings.Set(bindings);
}

void PermissionsItem::OnApplyButtonClicked() {
    // A row without a permission ignores the click.
    if (!_permission) return;
    Core::Forget(Apply(_permission));
}

}  // namespace Halyard::Streamer::Forms
