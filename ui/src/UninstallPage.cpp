/*
 * Asks the user to confirm or cancel an uninstall request and passes the answer to
 * AppServices::UninstallHelper. Each button's click signal is subscribed to a method that makes
 * one call on the helper and returns a finished task, because SubscribeAsync takes a function that
 * returns a task. The page does not close itself.
 */
#include <Halyard/Streamer/Forms/UninstallPage.h>

#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Extensions/ObservableExtensions.h>

namespace Halyard::Streamer::Forms {

using Common::AppServices;
using Common::Extensions::ObservableExtensions;
using Enums::ThemeItem;

UninstallPage::UninstallPage() : ContentPage("UninstallPage.qml") {
    auto* confirm = Find("ConfirmButton");
    auto* cancel = Find("CancelButton");
    BindTheme(Find("RootGrid"), "color", ThemeItem::PageBackground);
    BindTheme(Find("MessageLabel"), "color", ThemeItem::PrimaryText);
    BindTheme(confirm, "backgroundColor", ThemeItem::ButtonBackground);
    BindTheme(confirm, "textColor", ThemeItem::ButtonText);
    BindTheme(cancel, "backgroundColor", ThemeItem::ButtonBackground);
    BindTheme(cancel, "textColor", ThemeItem::ButtonText);
    Keep(ObservableExtensions::SubscribeAsync<Core::Reactive::Unit>(Signal(confirm, "clicked()"),
                                                                    [this] { return StartUninstall(); }));
    Keep(ObservableExtensions::SubscribeAsync<Core::Reactive::Unit>(Signal(cancel, "clicked()"),
                                                                    [this] { return CancelUninstall(); }));
}

Core::Task<> UninstallPage::StartUninstall() {
    AppServices::UninstallHelper->ConfirmUninstall();
    return Core::Task<>::CompletedTask();
}

Core::Task<> UninstallPage::CancelUninstall() {
    // MainPage closes the window when the helper's message stream delivers Cancelled.
    AppServices::UninstallHelper->CancelUninstallRequest();
    return Core::Task<>::CompletedTask();
}

}  // namespace Halyard::Streamer::Forms
