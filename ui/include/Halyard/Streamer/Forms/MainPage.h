#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Halyard/Core/BindableBase.h>
#include <Halyard/Core/Event.h>
#include <Halyard/Core/Property.h>
#include <Halyard/Core/Task.h>
#include <Halyard/Networking/ConnectionStatus.h>
#include <Halyard/Streamer/Common/Enums/UpdateMessageType.h>
#include <Halyard/Streamer/Common/Helpers/SharedTypes.h>
#include <Halyard/Streamer/Forms/ContentPage.h>
#include <Halyard/Streamer/Forms/IExternalNavigation.h>

namespace Halyard::Streamer::Forms {

class AboutPage;
class PermissionsPage;
class UninstallPage;

// The connection operations the account area uses; ConnectionManager's unless a test replaces them.
struct MainPageConnection {
    std::function<Networking::ConnectionStatus()> Status;
    std::function<Core::Task<>()> ConnectToServerAsync;
    std::function<Core::Task<>()> DisconnectAsync;
};

// The main window's content: account, codec, four options, versions; opens the extra windows.
class MainPage final : public ContentPage {
public:
    using CodecEntry = std::pair<Common::Helpers::VideoCodec, std::string>;

    MainPage();
    ~MainPage() override;

    static const std::vector<CodecEntry>& Codecs();
    static const std::string PermissionsViewId;
    static const std::string UpdateViewId;
    static const std::string UninstallViewId;
    static const std::string AboutViewId;
    static const ViewSize UninstallViewSize;
    static const ViewSize AboutViewSize;
    static const std::string RemoveQuestion;

    static MainPageConnection Connection;
    // Restores ConnectionManager's operations.
    static void ResetConnection();

    // The page-appearing notification: the permissions check. Runs by itself whenever the page's
    // element tree is put into a window.
    void OnAppearing();

    static Core::Task<> OculusIdSave(std::string id);
    Core::Task<> OculusIdRemove();
    static void OnUpdateMessage(Common::Enums::UpdateMessageType message);
    static void UpdateAppearance();
    void PermissionSeeker_PropertyChanged(Core::BindableBase* sender, const Core::PropertyChangedEventArgs& e);

    // The codecs the picker lists, in its order.
    const std::vector<Common::Helpers::VideoCodec>& PickerCodecs() const { return _pickerCodecs; }
    const std::shared_ptr<PermissionsPage>& CurrentPermissionsPage() const { return _permissionsPage; }
    const std::shared_ptr<UninstallPage>& CurrentUninstallPage() const { return _uninstallPage; }
    const std::shared_ptr<AboutPage>& CurrentAboutPage() const { return _aboutPage; }

    // Leading and trailing white space removed.
    static std::string Trim(const std::string& text);
    static bool IsNullOrWhiteSpace(const std::string& text);

private:
    void BindPicker();
    void BindCheckBox(const char* name, Core::Property<bool>& setting);
    void ShowPicked(Common::Helpers::VideoCodec codec);

    std::vector<Common::Helpers::VideoCodec> _pickerCodecs;
    QObject* _picker = nullptr;
    QPointer<QObject> _accountEntry;
    bool _applyingSource = false;
    std::shared_ptr<PermissionsPage> _permissionsPage;
    std::shared_ptr<UninstallPage> _uninstallPage;
    std::shared_ptr<AboutPage> _aboutPage;
    Core::Subscription _seekerChanged;
};

}  // namespace Halyard::Streamer::Forms
