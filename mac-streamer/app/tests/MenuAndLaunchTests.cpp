// The application menu's binding rule, the order of the permissions that launching adds, and the
// logs action's start of the opener program.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Mac/Streamer/Permissions/AVPermission.h>
#include <Halyard/Mac/Streamer/Permissions/AutomationPermission.h>
#include <Halyard/Mac/Streamer/Permissions/ScreenRecordingPermission.h>
#include <Halyard/Platform/App/PlatformPrograms.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>

#include "AppDelegate.h"

using namespace Halyard::Mac::Streamer;
using Halyard::Platform::App::PlatformPrograms;
using Halyard::Streamer::Common::AppServices;
namespace fs = std::filesystem;

namespace {

class CountingUninstall final : public Halyard::Streamer::Common::Helpers::IUninstallHelper {
public:
    void RequestUninstall() override { ++Requests; }
    void CancelUninstallRequest() override {}
    void ConfirmUninstall() override {}
    Halyard::Streamer::Common::Helpers::Observable<Halyard::Streamer::Common::Enums::UninstallMessageType>
    UninstallRequestMessage() override {
        return _subject.AsObservable();
    }
    std::atomic<int> Requests{0};

private:
    Halyard::Core::Reactive::Subject<Halyard::Streamer::Common::Enums::UninstallMessageType> _subject;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A private home, settings folder and outside-program table per test.
class MenuAndLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/halyard-menu.XXXXXX";
        _home = mkdtemp(pattern);
        setenv("HOME", _home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (_home / "config").c_str(), 1);
        Halyard::Streamer::Common::Settings::StreamerSettings::SetSettingsFolder(_home / "settings");
        _savedPrograms = PlatformPrograms::Current();
        _savedUninstall = AppServices::UninstallHelper;
    }
    void TearDown() override {
        PlatformPrograms::SetCurrent(_savedPrograms);
        AppServices::UninstallHelper = _savedUninstall;
        std::error_code ignored;
        fs::remove_all(_home, ignored);
    }

    fs::path _home;
    PlatformPrograms _savedPrograms;
    decltype(AppServices::UninstallHelper) _savedUninstall;
};

}  // namespace

// Only items under the named top-level menu with exactly the item title are bound, every one of
// them; nothing is created, and binding again replaces the earlier binding.
TEST_F(MenuAndLaunchTest, AMenuActionBindsEveryItemOfItsTitleUnderItsMenuOnly) {
    auto delegate = std::make_shared<AppDelegate>();
    auto uninstall = std::make_shared<CountingUninstall>();
    AppServices::UninstallHelper = uninstall;
    auto* bar = delegate->MainWindow()->menuBar();
    auto* tools = bar->addMenu("Tools");
    QAction* first = tools->addAction("Remove");
    QAction* second = tools->addAction("Remove");
    QAction* other = tools->addAction("Remove Everything");
    QAction* plain = bar->addAction("Plain");  // a top-level item without a submenu
    for (QAction* a : {first, second, other}) a->setEnabled(false);
    const auto menusBefore = bar->actions().size();
    const auto itemsBefore = tools->actions().size();

    // A missing menu title, a menu without submenu and a title that differs in case bind nothing.
    delegate->AddMenuAction("Missing", "Remove", &AppDelegate::RunUninstaller);
    delegate->AddMenuAction("Plain", "Remove", &AppDelegate::RunUninstaller);
    delegate->AddMenuAction("Tools", "remove", &AppDelegate::RunUninstaller);
    EXPECT_FALSE(first->isEnabled());
    EXPECT_FALSE(second->isEnabled());
    for (QAction* a : {first, second, other, plain}) {
        a->setEnabled(true);
        a->trigger();
        a->setEnabled(false);
    }
    EXPECT_EQ(uninstall->Requests, 0);

    delegate->AddMenuAction("Tools", "Remove", &AppDelegate::RunUninstaller);
    EXPECT_TRUE(first->isEnabled());
    EXPECT_TRUE(second->isEnabled());
    EXPECT_FALSE(other->isEnabled());
    first->trigger();
    second->trigger();
    EXPECT_EQ(uninstall->Requests, 2);

    delegate->AddMenuAction("Tools", "Remove", &AppDelegate::RunUninstaller);
    first->trigger();
    EXPECT_EQ(uninstall->Requests, 3) << "a second binding of one item runs its action twice";
    EXPECT_EQ(bar->actions().size(), menusBefore);
    EXPECT_EQ(tools->actions().size(), itemsBefore);
}

TEST_F(MenuAndLaunchTest, LaunchAddsThePermissionsInOrderAndShowLogsWaitsForTheOpener) {
    if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        if (std::getenv("HALYARD_REQUIRE_SERVICES")) FAIL() << "test services are missing";
        GTEST_SKIP() << "needs the test display, audio server and secret service";
    }
    auto delegate = std::make_shared<AppDelegate>();
    delegate->Install();
    delegate->DidFinishLaunching();

    auto permissions = AppServices::PermissionSeeker->Permissions();
    ASSERT_EQ(permissions.size(), 3u);
    EXPECT_TRUE(std::dynamic_pointer_cast<Permissions::ScreenRecordingPermission>(permissions[0]));
    EXPECT_TRUE(std::dynamic_pointer_cast<Permissions::AVPermission>(permissions[1]));
    EXPECT_TRUE(std::dynamic_pointer_cast<Permissions::AutomationPermission>(permissions[2]));

    // The opener gets the logs folder as its one argument, and the action returns after it ended.
    auto log = _home / "opener.log";
    auto opener = _home / "opener.sh";
    std::ofstream(opener) << "#!/bin/sh\necho \"$# $1\" >> '" << log.string() << "'\nsleep 0.3\necho exited >> '"
                          << log.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    auto programs = PlatformPrograms::Current();
    programs.Opener = opener.string();
    PlatformPrograms::SetCurrent(programs);
    QAction* logs = nullptr;
    for (QAction* top : delegate->MainWindow()->menuBar()->actions())
        if (top->text().toStdString() == AppDelegate::LogsMenuTitle && top->menu())
            for (QAction* a : top->menu()->actions())
                if (a->text().toStdString() == AppDelegate::LogsItemTitle) logs = a;
    ASSERT_NE(logs, nullptr);
    logs->trigger();
    const auto folder = _home / AppDelegate::LogsRelativePath;
    EXPECT_EQ(ReadAll(log), "1 " + folder.string() + "\nexited\n");
    EXPECT_TRUE(fs::is_directory(folder));
}
