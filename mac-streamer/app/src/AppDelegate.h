#pragma once
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Streamer/Common/IEmergencyClosable.h>

class QQuickWindow;

namespace Halyard::Streamer::Forms {
class App;
}

namespace Halyard::Mac::Streamer {

// The application shell: the main window, the services of this platform in the service registry,
// the user interface, the three application-menu actions and the video library service.
class AppDelegate final : public QObject,
                          public Halyard::Streamer::Common::IEmergencyClosable,
                          public std::enable_shared_from_this<AppDelegate> {
    Q_OBJECT
public:
    using MenuAction = void (AppDelegate::*)();

    // The menu titles and item titles the actions are bound by.
    static const char* const AboutMenuTitle;
    static const char* const AboutItemTitle;
    static const char* const LogsMenuTitle;
    static const char* const LogsItemTitle;
    static const char* const UninstallMenuTitle;
    static const char* const UninstallItemTitle;
    // The application menu's Quit item, bound by the menu resources themselves.
    static const char* const QuitItemTitle;
    // Under the home folder.
    static const char* const LogsRelativePath;

    AppDelegate();
    ~AppDelegate() override;

    // Call once after construction, with the delegate held by a shared pointer.
    void Install();

    QMainWindow* MainWindow() const { return _mainWindow; }
    // Runs right before the user interface is created, every service registered (for tests).
    std::function<void()> BeforeApplicationCreated;
    Halyard::Streamer::Forms::App* Application() const { return _app.get(); }
    const std::string& LogsFolder() const { return _logsFolder; }

    void DidFinishLaunching();
    bool ApplicationShouldTerminateAfterLastWindowClosed() const { return true; }
    void WillTerminate();
    void ForceClose() override;
    void UpdateAppearance();
    // Binds every item titled itemTitle in the submenu of the top-level menu titled menuTitle.
    void AddMenuAction(const std::string& menuTitle, const std::string& itemTitle, MenuAction action);

    void ShowAboutViewAction();
    void ShowLogsAction();
    void RunUninstaller();
    // The Quit item (and SIGTERM and SIGINT): ends the main loop, after which the program ends
    // its session and leaves (Program::Shutdown).
    void Quit();

    // Starts the program with the arguments (an argument vector, never a shell line) and waits
    // for it to exit.
    static void ExecuteProcess(const std::string& fileName, const std::vector<std::string>& arguments);

private:
    void MainWindowWillClose();
    void BuildMenus();
    void ShowMainPage();

    QPointer<QMainWindow> _mainWindow;
    QQuickWindow* _pageWindow = nullptr;
    std::unique_ptr<Halyard::Streamer::Forms::App> _app;
    std::string _logsFolder;
    Core::DisposablePtr _appearanceSubscription;
    bool _launched = false;
};

}  // namespace Halyard::Mac::Streamer
