#include <Halyard/Streamer/Forms/MainPage.h>

#include <QQuickWindow>
#include <QStringList>

#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Core/Reactive/ObserveProperty.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Extensions/ObservableExtensions.h>
#include <Halyard/Streamer/Common/Helpers/MessageBoxHelper.h>
#include <Halyard/Streamer/Common/Managers/ConnectionManager.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>
#include <Halyard/Streamer/Forms/AboutPage.h>
#include <Halyard/Streamer/Forms/App.h>
#include <Halyard/Streamer/Forms/PermissionsPage.h>
#include <Halyard/Streamer/Forms/QtMainThreadScheduler.h>
#include <Halyard/Streamer/Forms/UninstallPage.h>

#include "VideoCodecMembers.h"

namespace Halyard::Streamer::Forms {

using Common::AppServices;
using Common::Enums::MessageBoxResult;
using Common::Enums::UninstallMessageType;
using Common::Enums::UpdateMessageType;
using Common::Extensions::ObservableExtensions;
using Common::Helpers::LicenseNotices;
using Common::Helpers::MessageBoxHelper;
using Common::Helpers::VideoCodec;
using Common::Managers::ConnectionManager;
using Common::Settings::StreamerSettings;
using Core::Reactive::ObserveProperty;
using Core::Reactive::Unit;
using Enums::ThemeItem;
using Networking::ConnectionStatus;

// These ids tie each PresentView call to the later CloseView and UpdateAppearance calls for the
// same window, so all of them must use the same constant.
const std::string MainPage::PermissionsViewId = "Halyard.Permissions";
const std::string MainPage::UpdateViewId = "Halyard.Update";
const std::string MainPage::UninstallViewId = "Halyard.Uninstall";
const std::string MainPage::AboutViewId = "Halyard.About";
const ViewSize MainPage::UninstallViewSize{320, 160};
const ViewSize MainPage::AboutViewSize{480, 400};
const std::string MainPage::RemoveQuestion =
    "A headset is connected. Removing the account ID ends the session. Remove it anyway?";

// Saving and removing the account ID reach the connection only through these three functions, so
// they can be replaced as a set. The lambdas look up ConnectionManager when called, not while this
// static is being initialised.
MainPageConnection MainPage::Connection{
    [] { return ConnectionManager::Status(); },
    [] { return ConnectionManager::ConnectToServerAsync(); },
    [] { return ConnectionManager::DisconnectAsync(); },
};

// Puts the default functions back after a replacement; they must stay the same as the initial ones
// above.
void MainPage::ResetConnection() {
    Connection = MainPageConnection{
        [] { return ConnectionManager::Status(); },
        [] { return ConnectionManager::ConnectToServerAsync(); },
        [] { return ConnectionManager::DisconnectAsync(); },
    };
}

const std::vector<MainPage::CodecEntry>& MainPage::Codecs() {
    // Every member of the codec enumeration, in declaration order, with its display name.
    return Core::EnumExtensions::GetEnumDisplayNamePairs<VideoCodec>();
}

// For two spaces, "ab c" and a newline, first is 2 and last is 5, so four characters from index 2
// remain and the inner space is kept. Text made only of white space has no first match and gives
// an empty string.
std::string MainPage::Trim(const std::string& text) {
    const char* space = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

bool MainPage::IsNullOrWhiteSpace(const std::string& text) { return Trim(text).empty(); }

MainPage::MainPage() : ContentPage("MainPage.qml") {
    auto& settings = StreamerSettings::Default();
    auto scheduler = AppServices::MainThreadScheduler;

    // The hardware's codecs, asked once; the picker lists the known ones in table order.
    const auto supported = AppServices::VideoHelper->GetSupportedHardwareVideoCodecs();
    QStringList names;
    for (const auto& [codec, name] : Codecs()) {
        if (std::find(supported.begin(), supported.end(), codec) == supported.end()) continue;
        _pickerCodecs.push_back(codec);
        names << QString::fromStdString(name);
    }
    _picker = Find("CodecPicker");
    _picker->setProperty("model", names);
    _accountEntry = Find("AccountEntry");

    BindPicker();

    QPointer<QObject> entryPanel(Find("AccountEntryPanel"));
    QPointer<QObject> savedPanel(Find("SavedAccountPanel"));
    QPointer<QObject> savedLabel(Find("SavedAccountLabel"));
    auto account = ObserveProperty(settings, settings.OculusID).ObserveOn(scheduler);
    Keep(account.Subscribe([entryPanel](const std::string& id) {
        if (entryPanel) entryPanel->setProperty("visible", IsNullOrWhiteSpace(id));
    }));
    Keep(account.Subscribe([savedPanel](const std::string& id) {
        if (savedPanel) savedPanel->setProperty("visible", !IsNullOrWhiteSpace(id));
    }));
    Keep(account.Subscribe([savedLabel](const std::string& id) {
        if (savedLabel) savedLabel->setProperty("text", QString::fromStdString(id));
    }));

    BindCheckBox("OptionCheckBox1", settings.StreamAudio);
    BindCheckBox("OptionCheckBox4", settings.MuteSpeakers);
    BindCheckBox("OptionCheckBox3", settings.UseTouchInput);
    BindCheckBox("OptionCheckBox2", settings.AutoAdjustBitrate);

    BindTheme(_root, "color", ThemeItem::PageBackground);
    for (const char* name :
         {"SavedAccountLabel", "AccountEntryCaption", "SavedAccountCaption", "CodecCaption", "OptionLabel1",
          "OptionLabel2", "OptionLabel3", "OptionLabel4", "VersionLabel", "OsVersionLabel"})
        BindTheme(Find(name), "color", ThemeItem::PrimaryText);
    BindTheme(Find("VersionCaption"), "color", ThemeItem::SecondaryText);
    BindTheme(Find("OsCaption"), "color", ThemeItem::SecondaryText);
    for (const char* name : {"SaveButton", "RemoveButton"}) {
        BindTheme(Find(name), "backgroundColor", ThemeItem::ButtonBackground);
        BindTheme(Find(name), "textColor", ThemeItem::ButtonText);
    }

    // Save: the trimmed entry text, blank texts dropped, one save after another.
    QPointer<QObject> entry = _accountEntry;
    auto saves = Signal(Find("SaveButton"), "clicked()")
                     .Select([entry](const Unit&) {
                         return entry ? Trim(entry->property("text").toString().toStdString()) : std::string();
                     })
                     .Where([](const std::string& id) { return !IsNullOrWhiteSpace(id); });
    Keep(ObservableExtensions::SubscribeAsync<std::string>(saves, [](std::string id) { return OculusIdSave(id); }));
    Keep(ObservableExtensions::SubscribeAsync<Unit>(Signal(Find("RemoveButton"), "clicked()"),
                                                    [this] { return OculusIdRemove(); }));

    const auto& version = Core::AssemblyHelper::Version();
    Find("VersionLabel")
        ->setProperty("text",
                      QString::fromStdString(AboutPage::VersionText(version.Major, version.Minor, version.Build)));
    Find("OsVersionLabel")->setProperty("text", QString::fromStdString(AppServices::System->GetOSVersion()));

    auto logger = AppServices::MainLogger ? AppServices::MainLogger->ForContext<MainPage>() : nullptr;
    Keep(AppServices::UpdateHelper->UpdateMessage().ObserveOn(scheduler).Subscribe(
        [](const UpdateMessageType& message) { OnUpdateMessage(message); },
        [logger](std::exception_ptr error) {
            if (logger) logger->Error(error, "The update message stream failed");
        }));

    Keep(AppServices::UninstallHelper->UninstallRequestMessage().ObserveOn(scheduler).Subscribe(
        [this](const UninstallMessageType& message) {
            if (message == UninstallMessageType::Requested) {
                _uninstallPage = std::make_shared<UninstallPage>();
                App::ExternalNavigation->PresentView(UninstallViewId, _uninstallPage, "Uninstall Halyard",
                                                     UninstallViewSize, false);
            } else if (message == UninstallMessageType::Cancelled) {
                App::ExternalNavigation->CloseView(UninstallViewId);
            }
        }));

    Keep(AppServices::System->LicenseRequestMessage().ObserveOn(scheduler).Subscribe(
        [this](const LicenseNotices& notices) {
            // Later sets are not shown: the first page is presented again.
            if (!_aboutPage) _aboutPage = std::make_shared<AboutPage>(notices);
            App::ExternalNavigation->PresentView(AboutViewId, _aboutPage, "About Halyard", AboutViewSize, true);
        }));

    Keep(AppServices::Appearance->AppearanceChanged().Subscribe([](const Unit&) { UpdateAppearance(); }));
    UpdateAppearance();

    // The page appears when its element tree is put into a window.
    connect(_root, &QQuickItem::windowChanged, this, [this](QQuickWindow* window) {
        if (window) OnAppearing();
    });
}

MainPage::~MainPage() {
    // This subscription is kept in its own member and its handler captures this, so it ends before
    // any member that the handler could reach.
    _seekerChanged.Dispose();
    // The extra pages go before this page's elements.
    _permissionsPage.reset();
    _uninstallPage.reset();
    _aboutPage.reset();
}

// Binds the picker and the stored codec in both directions. The setting reaches the picker through
// ShowPicked, and a selection by the user is translated through _pickerCodecs and stored.
void MainPage::BindPicker() {
    auto& settings = StreamerSettings::Default();
    QPointer<QObject> picker(_picker);
    Keep(ObserveProperty(settings, settings.PreferredCodec)
             .ObserveOn(AppServices::MainThreadScheduler)
             .Subscribe([this, picker](const VideoCodec& codec) {
                 if (picker) ShowPicked(codec);
             }));
    // Back to the setting: every later change of the selection, not the one made from the setting.
    Connect(_picker, "currentIndexChanged()", [this] {
        if (_applyingSource) return;
        const int index = _picker->property("currentIndex").toInt();
        // Stays in force when the index is outside the list, for example -1 for no selection.
        VideoCodec codec = VideoCodec::Automatic;
        // The picker's items are the display names of _pickerCodecs, in that order.
        if (index >= 0 && index < static_cast<int>(_pickerCodecs.size())) codec = _pickerCodecs[index];
        StreamerSettings::Default().PreferredCodec = codec;
    });
}

// Selects the entry for a stored codec. With entries Automatic, H264 and HEVC, a stored HEVC gives
// index 2, while a stored VP9 is not listed, gives index 0 and causes Automatic to be stored. With
// no entries at all the index is -1 and the setting is left alone.
void MainPage::ShowPicked(VideoCodec codec) {
    auto it = std::find(_pickerCodecs.begin(), _pickerCodecs.end(), codec);
    const bool listed = it != _pickerCodecs.end();
    const int index = listed ? static_cast<int>(it - _pickerCodecs.begin()) : (_pickerCodecs.empty() ? -1 : 0);
    // The flag covers just this assignment: the change handler runs inside setProperty, sees the
    // flag and returns without storing anything.
    _applyingSource = true;
    _picker->setProperty("currentIndex", index);
    _applyingSource = false;
    // A codec this hardware lacks (settings moved from another computer) falls back to the first
    // entry, Automatic, and that is what gets stored.
    if (!listed && index == 0) StreamerSettings::Default().PreferredCodec = _pickerCodecs.front();
}

void MainPage::BindCheckBox(const char* name, Core::Property<bool>& setting) {
    auto& settings = StreamerSettings::Default();
    QObject* box = Find(name);
    QPointer<QObject> target(box);
    Keep(ObserveProperty(settings, setting)
             .ObserveOn(AppServices::MainThreadScheduler)
             .Subscribe([this, target](const bool& value) {
                 if (!target) return;
                 _applyingSource = true;
                 target->setProperty("checked", value);
                 _applyingSource = false;
             }));
    auto* property = &setting;
    Connect(box, "checkedChanged()", [this, box, property] {
        if (_applyingSource) return;
        property->Set(box->property("checked").toBool());
    });
}

// The ID is taken by value because a coroutine outlives the caller's argument once it suspends. It
// is stored before connecting, so the new ID is in the settings when the attempt starts. Any
// status other than Disconnected means that only the setting changes.
Core::Task<> MainPage::OculusIdSave(std::string id) {
    StreamerSettings::Default().OculusID = id;
    if (Connection.Status() == ConnectionStatus::Disconnected) {
        auto connect = Connection.ConnectToServerAsync();
        co_await connect;
    }
}

Core::Task<> MainPage::OculusIdRemove() {
    // The question is asked just when a headset is connected. Any answer but yes returns before
    // the entry, the setting or the connection has been touched.
    if (Connection.Status() == ConnectionStatus::ConnectedToPeer) {
        if (!MessageBoxHelper::ShowYesNo(RemoveQuestion, "", MessageBoxResult::No)) co_return;
    }
    SetLater(_accountEntry, "text", QString());
    // An empty ID makes the account subscriptions in the constructor hide the saved panel and show
    // the entry panel again.
    StreamerSettings::Default().OculusID = std::string();
    auto disconnect = Connection.DisconnectAsync();
    co_await disconnect;
}

void MainPage::OnUpdateMessage(UpdateMessageType message) {
    if (message == UpdateMessageType::Cancelled && App::ExternalNavigation)
        App::ExternalNavigation->CloseView(UpdateViewId);
}

void MainPage::UpdateAppearance() {
    if (!App::ExternalNavigation || !AppServices::Appearance) return;
    const auto theme = AppServices::Appearance->ActiveDisplayTheme();
    for (const auto* id : {&PermissionsViewId, &UpdateViewId, &AboutViewId})
        App::ExternalNavigation->UpdateAppearance(*id, theme);
}

void MainPage::OnAppearing() {
    auto seeker = AppServices::PermissionSeeker;
    if (seeker->CheckAuthorizedPermissions()) {
        AppServices::System->RequestCommandPermission();
        return;
    }
    _permissionsPage = std::make_shared<PermissionsPage>();
    App::ExternalNavigation->PresentView(PermissionsViewId, _permissionsPage, "Halyard needs permissions", std::nullopt,
                                         false);
    // Listen before polling starts: a poll that finds everything granted at once notifies only
    // once, and a later subscription would leave the window open for good.
    _seekerChanged =
        seeker->PropertyChanged.Subscribe([this](Core::BindableBase* sender, const Core::PropertyChangedEventArgs& e) {
            PermissionSeeker_PropertyChanged(sender, e);
        });
    auto poll = seeker->PollForAuthorizedPermissions();
    Core::Forget(poll);
}

// Ignores which property changed and asks the seeker again, so a notification that arrives while
// something is still missing has no effect.
void MainPage::PermissionSeeker_PropertyChanged(Core::BindableBase*, const Core::PropertyChangedEventArgs&) {
    if (!AppServices::PermissionSeeker->CheckAuthorizedPermissions()) return;
    AppServices::System->RequestCommandPermission();
    // Windows belong to the main thread, so the close is queued there whichever thread raised the
    // notification. The lambda captures nothing from the page and can still run after the page is
    // gone.
    AppServices::MainThreadScheduler->Schedule([] {
        if (App::ExternalNavigation) App::ExternalNavigation->CloseView(PermissionsViewId);
    });
}

}  // namespace Halyard::Streamer::Forms
