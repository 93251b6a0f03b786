#include "AppDelegate.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QWidget>
#include <filesystem>

#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Core/Process.h>
#include <Halyard/Core/Reactive/EventLoopScheduler.h>
#include <Halyard/Mac/Streamer/VideoHelper.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Logger.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>
#include <Halyard/Streamer/Forms/App.h>
#include <Halyard/Streamer/Forms/MainPage.h>
#include <Halyard/Streamer/Forms/QtMainThreadScheduler.h>

#include <Halyard/Mac/Streamer/Helpers/WindowAppearance.h>
#include <Halyard/Mac/Streamer/Renderers/ToolTipRenderer.h>

#include "PlatformServices.h"
#include "Program.h"

namespace Halyard::Mac::Streamer {

using Halyard::Streamer::Common::AppServices;
using Halyard::Streamer::Forms::App;

const char* const AppDelegate::AboutMenuTitle = "Halyard";
const char* const AppDelegate::AboutItemTitle = "About Halyard Streamer";
const char* const AppDelegate::LogsMenuTitle = "Help";
const char* const AppDelegate::LogsItemTitle = "Show Logs";
const char* const AppDelegate::UninstallMenuTitle = "Halyard";
const char* const AppDelegate::UninstallItemTitle = "Uninstall Halyard Streamer…";
const char* const AppDelegate::QuitItemTitle = "Quit Halyard Streamer";
// Has to stay relative: appending a path with a leading slash would discard the home folder it is
// joined to.
const char* const AppDelegate::LogsRelativePath = ".local/state/Halyard/Logs";

namespace {

// Closing the main window is its will-close notification.
class CloseWatcher final : public QObject {
public:
    CloseWatcher(QObject* parent, std::function<void()> onClose) : QObject(parent), _onClose(std::move(onClose)) {}

protected:
    // Runs the callback before the window itself handles the close, then passes on the base
    // result, so the event is observed and not swallowed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && _onClose) _onClose();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _onClose;
};

// The menu bar as the application's interface resources describe it: menus and items exist
// whether or not an action gets bound to them.
struct MenuResource {
    const char* menu;
    std::vector<const char*> items;
};
const std::vector<MenuResource>& MenuResources() {
    static const std::vector<MenuResource> menus = {
        {AppDelegate::AboutMenuTitle,
         {AppDelegate::AboutItemTitle, AppDelegate::UninstallItemTitle, AppDelegate::QuitItemTitle}},
        {AppDelegate::LogsMenuTitle, {AppDelegate::LogsItemTitle}},
    };
    return menus;
}

}  // namespace

AppDelegate::AppDelegate() {
    // One fixed application default, cleared before the main window exists: the restored-window
    // state, so that the window always opens in its designed place.
    QSettings().setValue("ApplePersistenceIgnoreState", false);

    auto* window = new QMainWindow();
    window->setObjectName("MainWindow");
    // Titled, closable, miniaturizable; not resizable.
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                           Qt::CustomizeWindowHint);
    // The designed origin is measured from the bottom of the screen; X11 measures from the top.
    window->move(200, 80);
    window->setFixedSize(532, 360);
    window->setWindowTitle(QString::fromStdString(Program::ApplicationTitle));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->installEventFilter(new CloseWatcher(window, [this] { MainWindowWillClose(); }));
    _mainWindow = window;
    BuildMenus();
}

// Appearance updates stop first, so none arrives for a window being torn down. Deleting the window
// also deletes its menus, the close watcher and the embedded page window; if it is already gone,
// the pointer is null and the delete does nothing.
AppDelegate::~AppDelegate() {
    _appearanceSubscription.reset();
    delete _mainWindow.data();
}

// Cannot be folded into the constructor: shared_from_this throws until a shared_ptr owns the
// object.
void AppDelegate::Install() {
    App::AppCore = shared_from_this();
    App::ExternalNavigation = PlatformServices::CreateNavigation();
    App::ThemeHelper = PlatformServices::CreateThemeHelper();
    Renderers::ToolTipRenderer::RegisterAll();
}

void AppDelegate::BuildMenus() {
    auto* bar = _mainWindow->menuBar();
    for (const auto& resource : MenuResources()) {
        auto* menu = bar->addMenu(QString::fromUtf8(resource.menu));
        menu->setObjectName(QString::fromUtf8(resource.menu));
        for (const char* item : resource.items) {
            QAction* action = menu->addAction(QString::fromUtf8(item));
            if (std::string(item) == QuitItemTitle) {
                action->setShortcut(QKeySequence::Quit);
                QObject::connect(action, &QAction::triggered, this, [this] { Quit(); });
            } else {
                action->setEnabled(false);
            }
        }
    }
}

void AppDelegate::AddMenuAction(const std::string& menuTitle, const std::string& itemTitle, MenuAction action) {
    if (!_mainWindow) return;
    for (QAction* top : _mainWindow->menuBar()->actions()) {
        if (top->text().toStdString() != menuTitle) continue;
        QMenu* submenu = top->menu();
        if (!submenu) return;
        for (QAction* item : submenu->actions()) {
            if (item->text().toStdString() != itemTitle) continue;
            item->setEnabled(true);
            // An item has one target and action: a later binding replaces the earlier one.
            QObject::disconnect(item, &QAction::triggered, this, nullptr);
            std::weak_ptr<AppDelegate> weak = weak_from_this();
            // Menu actions are main-thread callbacks: a failure leaves through the fatal path.
            QObject::connect(item, &QAction::triggered, this, [weak, action] {
                if (auto self = weak.lock()) ((*self).*action)();
            });
        }
        return;
    }
}

void AppDelegate::DidFinishLaunching() {
    if (_launched) return;
    _launched = true;

    AddMenuAction(AboutMenuTitle, AboutItemTitle, &AppDelegate::ShowAboutViewAction);
    AddMenuAction(LogsMenuTitle, LogsItemTitle, &AppDelegate::ShowLogsAction);
    AddMenuAction(UninstallMenuTitle, UninstallItemTitle, &AppDelegate::RunUninstaller);

    AppServices::System = PlatformServices::CreateSystemHelper();
    _logsFolder = (std::filesystem::path(AppServices::System->GetHomePath()) / LogsRelativePath).string();
    AppServices::MainLogger = PlatformServices::CreateMainLogger(_logsFolder);
    AppServices::SecurityHelper = PlatformServices::CreateSecurityHelper();
    AppServices::VideoHelper = PlatformServices::CreateVideoHelper();
    AppServices::AudioHelper = PlatformServices::CreateAudioHelper();
    AppServices::ProtectedDataHelper = PlatformServices::CreateProtectedDataHelper();
    AppServices::MessageBoxHelper = PlatformServices::CreateMessageBoxHelper();
    AppServices::ScreenCaptureHelper = PlatformServices::CreateScreenCaptureHelper();
    AppServices::MainThreadScheduler = std::make_shared<Halyard::Streamer::Forms::QtMainThreadScheduler>();
    AppServices::NetworkThreadScheduler = std::make_shared<Core::Reactive::EventLoopScheduler>("Network");
    AppServices::KeyboardInjector = PlatformServices::CreateKeyboardInjector();
    AppServices::MouseInjector = PlatformServices::CreateMouseInjector();
    AppServices::NetworkInfo = PlatformServices::CreateNetworkInfo();
    AppServices::Appearance = PlatformServices::CreateAppearance();
    AppServices::UpdateHelper = PlatformServices::CreateUpdateHelper();
    AppServices::UninstallHelper = PlatformServices::CreateUninstallHelper();
    AppServices::MicrophoneHelper = PlatformServices::CreateMicrophoneHelper();
    AppServices::PermissionSeeker = PlatformServices::CreatePermissionSeeker();
    const auto codecs = AppServices::VideoHelper->GetSupportedHardwareVideoCodecs();
    AppServices::PreferredCodec = VideoHelper::PreferredFrom(codecs);
    // A codec this machine does not list (settings from another computer, or HEVC where it cannot
    // keep up) is Automatic, as the codec picker shows it.
    {
        auto& streamer = Halyard::Streamer::Common::Settings::StreamerSettings::Default();
        auto listed = VideoHelper::ListedSetting(streamer.PreferredCodec.Get(), codecs);
        if (listed != streamer.PreferredCodec.Get()) streamer.PreferredCodec = listed;
    }

    if (BeforeApplicationCreated) BeforeApplicationCreated();
    _app = std::make_unique<App>();

    std::weak_ptr<AppDelegate> weak = weak_from_this();
    _appearanceSubscription = AppServices::Appearance->AppearanceChanged().Subscribe(
        [weak](const Core::Reactive::Unit&) {
            if (auto self = weak.lock()) self->UpdateAppearance();
        },
        [](std::exception_ptr error) {
            Halyard::Streamer::Common::LogFor<AppDelegate>()->Error(error, "The appearance notifications failed");
        });
    UpdateAppearance();

    ShowMainPage();
    _app->OnStart();

    AppServices::VideoStreamer = PlatformServices::CreateVideoStreamer();

    const auto& version = Core::AssemblyHelper::Version();
    Halyard::Streamer::Common::LogFor<AppDelegate>()->InformationF("Streamer {}.{}.{} started on {}", version.Major,
                                                                   version.Minor, version.Build,
                                                                   AppServices::System->GetOSVersion());
}

void AppDelegate::ShowMainPage() {
    // The page's element tree lives in a Quick window embedded as the main window's content.
    _pageWindow = new QQuickWindow();
    QQuickItem* root = _app->MainPage()->Root();
    // This sets only the visual parent; the page window does not take ownership of the root item.
    root->setParentItem(_pageWindow->contentItem());
    // A root item does not follow its window's size by itself, so both size signals call this. It
    // holds a raw pointer to the root, which must therefore stay valid while the page window can
    // still resize.
    auto fit = [root, window = _pageWindow] { root->setSize(window->size()); };
    QObject::connect(_pageWindow, &QWindow::widthChanged, _pageWindow, fit);
    QObject::connect(_pageWindow, &QWindow::heightChanged, _pageWindow, fit);
    // The container takes ownership of the page window, and the main window owns the container.
    QWidget* container = QWidget::createWindowContainer(_pageWindow, _mainWindow);
    container->setObjectName("MainPageContainer");
    _mainWindow->setCentralWidget(container);
    // Sets the first size directly instead of relying on a later size signal.
    fit();
    _mainWindow->show();
}

void AppDelegate::WillTerminate() {
    Halyard::Streamer::Common::LogFor<AppDelegate>()->Information("The streamer is quitting");
}

// Goes through the ordinary close event, so the watcher still calls MainWindowWillClose.
void AppDelegate::ForceClose() {
    if (_mainWindow) _mainWindow->close();
}

void AppDelegate::MainWindowWillClose() {
    if (App::ExternalNavigation) App::ExternalNavigation->CloseAllViews();
}

void AppDelegate::UpdateAppearance() {
    if (!_mainWindow || !AppServices::Appearance) return;
    bool dark = AppServices::Appearance->ActiveDisplayTheme() == Halyard::Streamer::Common::Enums::DisplayTheme::Dark;
    _mainWindow->setProperty("appearance", dark ? "vibrantDark" : "vibrantLight");
    _mainWindow->setPalette(Helpers::WindowAppearance::Palette(dark));
    // The decoration follows the window's theme variant; the X window is made for it if need be.
    _mainWindow->winId();
    Helpers::WindowAppearance::SetThemeVariant(_mainWindow->windowHandle(), dark);
}

void AppDelegate::ShowAboutViewAction() { AppServices::System->RequestLicense(); }

void AppDelegate::ShowLogsAction() {
    // Creates missing parent folders too and accepts an existing folder, so the opener has
    // something to show even if nothing created it earlier.
    std::filesystem::create_directories(_logsFolder);
    ExecuteProcess(PlatformServices::OpenerProgram(), {_logsFolder});
}

void AppDelegate::RunUninstaller() { AppServices::UninstallHelper->RequestUninstall(); }

void AppDelegate::Quit() {
    Halyard::Streamer::Common::LogFor<AppDelegate>()->Information("Quit requested");
    QCoreApplication::quit();
}

// Starts the program, discards its output and blocks the calling thread until it exits; from a
// menu action that is the main thread. Empty arguments are dropped, so "a", "", "b" arrives as two
// arguments and later positions shift.
void AppDelegate::ExecuteProcess(const std::string& fileName, const std::vector<std::string>& arguments) {
    Core::ProcessStartInfo info;
    info.FileName = fileName;
    for (const auto& argument : arguments)
        if (!argument.empty()) info.Arguments.push_back(argument);
    info.StandardOutput = Core::ProcessOutputMode::Discard;
    info.StandardError = Core::ProcessOutputMode::Discard;
    auto process = Core::Process::Start(std::move(info));
    process->WaitForExit();
    process->Dispose();
}

}  // namespace Halyard::Mac::Streamer
