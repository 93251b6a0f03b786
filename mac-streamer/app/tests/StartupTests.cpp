// Start-up of the program with the real services: the test display, the test audio server and the
// secret service of the test session.
#include "TestExit.h"

#include <Halyard/Mac/Streamer/Renderers/ToolTipRenderer.h>
#include <Halyard/Streamer/Forms/MainPage.h>

#include <gtest/gtest.h>

#include <QtWaitUntil.h>
#include <unistd.h>
#include <QAction>
#include <QGuiApplication>
#include <QMenuBar>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>
#include <Halyard/Streamer/Forms/App.h>
#include <Halyard/Streamer/Forms/ContentPage.h>
#include <Halyard/Testing/Fakes/FakeSystemHelper.h>

#include "AppDelegate.h"
#include "Program.h"
#include "StreamerApplication.h"

using namespace Halyard::Mac::Streamer;
using Halyard::Streamer::Common::AppServices;
using Halyard::Testing::PumpUntil;
namespace fs = std::filesystem;

namespace {

bool ServicesPresent() {
    return std::getenv("DISPLAY") && std::getenv("PULSE_SERVER") && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

#define REQUIRE_SERVICES()                                                                      \
    do {                                                                                        \
        if (!ServicesPresent()) {                                                               \
            if (std::getenv("HALYARD_REQUIRE_SERVICES")) FAIL() << "test services are missing"; \
            GTEST_SKIP() << "needs the test display, audio server and secret service";          \
        }                                                                                       \
    } while (0)

// Until the window has drawn a frame after everything asked of it so far (its layout included).
bool WaitForFrame(QQuickWindow* window) {
    std::atomic<int> frames{0};
    // The render thread may swap: counted where it happens.
    auto counted = QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [&] { ++frames; }, Qt::DirectConnection);
    window->update();
    bool drawn = PumpUntil([&] { return frames.load() > 0; });
    QObject::disconnect(counted);
    return drawn;
}

// A private home and settings folder per test process.
class StartupTest : public ::testing::Test {
protected:
    // Runs before each test, so every test starts with an empty home. The variables must be set
    // before a delegate is created, or its logs and settings could land in the real home folder.
    void SetUp() override {
        // A writable array, since mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/halyard-startup.XXXXXX";
        _home = mkdtemp(pattern);
        setenv("HOME", _home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (_home / "config").c_str(), 1);
        Halyard::Streamer::Common::Settings::StreamerSettings::SetSettingsFolder(_home / "settings");
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload does not throw, so a folder that cannot be fully removed does
        // not fail the test.
        fs::remove_all(_home, ignored);
    }

    // Finds an item by the exact text of its top-level menu and its own text. The first match
    // wins, and the result is null when nothing matches, so callers assert on it before use.
    // Top-level entries without a submenu are passed over.
    QAction* MenuItem(AppDelegate& delegate, const std::string& menu, const std::string& item) {
        for (QAction* top : delegate.MainWindow()->menuBar()->actions())
            if (top->text().toStdString() == menu && top->menu())
                for (QAction* a : top->menu()->actions())
                    if (a->text().toStdString() == item) return a;
        return nullptr;
    }

    fs::path _home;
};

// Makes the uninstall menu action fail with an exception that the program does not expect. Its
// message stream exists only to satisfy the interface and never emits.
class ThrowingUninstall final : public Halyard::Streamer::Common::Helpers::IUninstallHelper {
public:
    void RequestUninstall() override { throw std::runtime_error("uninstall exploded"); }
    void CancelUninstallRequest() override {}
    void ConfirmUninstall() override {}
    Halyard::Streamer::Common::Helpers::Observable<Halyard::Streamer::Common::Enums::UninstallMessageType>
    UninstallRequestMessage() override {
        return _subject.AsObservable();
    }

private:
    Halyard::Core::Reactive::Subject<Halyard::Streamer::Common::Enums::UninstallMessageType> _subject;
};

}  // namespace

TEST_F(StartupTest, EveryServiceIsRegisteredBeforeTheUserInterfaceAndTheMainWindowAppears) {
    REQUIRE_SERVICES();
    auto delegate = std::make_shared<AppDelegate>();
    delegate->Install();
    std::vector<std::string> missing;
    bool checked = false;
    delegate->BeforeApplicationCreated = [&] {
        checked = true;
        EXPECT_EQ(Halyard::Streamer::Forms::App::AppCore.get(), delegate.get());
        EXPECT_TRUE(Halyard::Streamer::Forms::App::ExternalNavigation);
        EXPECT_TRUE(Halyard::Streamer::Forms::App::ThemeHelper);
        auto need = [&](const char* name, bool present) {
            if (!present) missing.push_back(name);
        };
        need("System", bool(AppServices::System));
        need("MainLogger", bool(AppServices::MainLogger));
        need("SecurityHelper", bool(AppServices::SecurityHelper));
        need("VideoHelper", bool(AppServices::VideoHelper));
        need("AudioHelper", bool(AppServices::AudioHelper));
        need("ProtectedDataHelper", bool(AppServices::ProtectedDataHelper));
        need("MessageBoxHelper", bool(AppServices::MessageBoxHelper));
        need("ScreenCaptureHelper", bool(AppServices::ScreenCaptureHelper));
        need("MainThreadScheduler", bool(AppServices::MainThreadScheduler));
        need("NetworkThreadScheduler", bool(AppServices::NetworkThreadScheduler));
        need("KeyboardInjector", bool(AppServices::KeyboardInjector));
        need("MouseInjector", bool(AppServices::MouseInjector));
        need("NetworkInfo", bool(AppServices::NetworkInfo));
        need("Appearance", bool(AppServices::Appearance));
        need("UpdateHelper", bool(AppServices::UpdateHelper));
        need("UninstallHelper", bool(AppServices::UninstallHelper));
        need("MicrophoneHelper", bool(AppServices::MicrophoneHelper));
        need("PermissionSeeker", bool(AppServices::PermissionSeeker));
        EXPECT_FALSE(Halyard::Streamer::Forms::App::AppCore == nullptr);
    };
    delegate->DidFinishLaunching();
    ASSERT_TRUE(checked);
    EXPECT_TRUE(missing.empty()) << "unset before the user interface: " << ::testing::PrintToString(missing);
    ASSERT_NE(delegate->Application(), nullptr);

    // HEVC is preferred exactly when the encoder list offers it.
    auto codecs = AppServices::VideoHelper->GetSupportedHardwareVideoCodecs();
    bool hevc = std::find(codecs.begin(), codecs.end(), Halyard::Networking::VideoCodec::HEVC) != codecs.end();
    EXPECT_EQ(AppServices::PreferredCodec,
              hevc ? Halyard::Networking::VideoCodec::HEVC : Halyard::Networking::VideoCodec::H264);

    auto permissions = AppServices::PermissionSeeker->Permissions();
    ASSERT_EQ(permissions.size(), 3u);

    auto* window = delegate->MainWindow();
    ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(window->size(), QSize(532, 360));
    EXPECT_EQ(window->windowTitle().toStdString(), Program::ApplicationTitle);
    for (auto [menu, item] : {std::pair{AppDelegate::AboutMenuTitle, AppDelegate::AboutItemTitle},
                              std::pair{AppDelegate::LogsMenuTitle, AppDelegate::LogsItemTitle},
                              std::pair{AppDelegate::UninstallMenuTitle, AppDelegate::UninstallItemTitle}}) {
        auto* action = MenuItem(*delegate, menu, item);
        ASSERT_NE(action, nullptr) << item;
        EXPECT_TRUE(action->isEnabled()) << item;
    }

    // The page's elements went through the platform's renderers: the option that carries a
    // tool-tip text has a real tool tip.
    auto* option = delegate->Application()->MainPage()->FindAs<QQuickItem>("OptionRow2");
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(Halyard::Mac::Streamer::Renderers::ToolTipRenderer::NativeToolTip(option).toStdString(),
              "Lowers the bit rate while the network cannot keep up");

    ASSERT_TRUE(WaitForFrame(delegate->Application()->MainPage()->Root()->window()));
    fs::path shots = fs::path(HALYARD_BINARY_DIR) / "screenshots";
    fs::create_directories(shots);
    EXPECT_TRUE(window->grab().save(QString::fromStdString((shots / "main-window.png").string())));
}

// The main window as a person sees it: the real page in the real window on the test display, with
// the renderers start-up registers. Every option's check box and label have room of their own, and
// a click of the pointer (through the X server) on a box toggles that option's setting only.
TEST_F(StartupTest, TheFourOptionsDoNotOverlapAndEachClickTogglesItsOwnSetting) {
    REQUIRE_SERVICES();
    auto delegate = std::make_shared<AppDelegate>();
    delegate->Install();
    delegate->DidFinishLaunching();
    auto* window = delegate->MainWindow();
    ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));
    auto page = delegate->Application()->MainPage();
    auto* pageWindow = page->Root()->window();
    ASSERT_NE(pageWindow, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return pageWindow->isExposed(); }));
    ASSERT_TRUE(WaitForFrame(pageWindow));  // the first layout and paint

    auto& settings = Halyard::Streamer::Common::Settings::StreamerSettings::Default();
    using Setting = Halyard::Core::Property<bool> Halyard::Streamer::Common::Settings::StreamerSettings::*;
    const struct {
        int row;
        Setting setting;
    } options[] = {{1, &Halyard::Streamer::Common::Settings::StreamerSettings::StreamAudio},
                   {2, &Halyard::Streamer::Common::Settings::StreamerSettings::AutoAdjustBitrate},
                   {3, &Halyard::Streamer::Common::Settings::StreamerSettings::UseTouchInput},
                   {4, &Halyard::Streamer::Common::Settings::StreamerSettings::MuteSpeakers}};

    std::vector<std::pair<std::string, QRectF>> rects;
    const QRectF pageRect(QPointF(0, 0), page->Root()->size());
    for (const auto& o : options)
        for (const char* kind : {"OptionCheckBox", "OptionLabel"}) {
            std::string name = kind + std::to_string(o.row);
            auto* item = page->FindAs<QQuickItem>(name);
            ASSERT_NE(item, nullptr) << name;
            QRectF r = item->mapRectToScene(QRectF(QPointF(0, 0), item->size()));
            EXPECT_TRUE(item->isVisible() && r.width() > 4 && r.height() > 4) << name;
            EXPECT_TRUE(pageRect.contains(r)) << name << " lies outside the window";
            rects.emplace_back(name, r);
        }
    for (size_t i = 0; i < rects.size(); ++i)
        for (size_t j = i + 1; j < rects.size(); ++j)
            EXPECT_FALSE(rects[i].second.intersects(rects[j].second))
                << rects[i].first << " overlaps " << rects[j].first;
    fs::path shots = fs::path(HALYARD_BINARY_DIR) / "screenshots";
    fs::create_directories(shots);
    static_cast<QQuickWindow*>(pageWindow)
        ->grabWindow()
        .save(QString::fromStdString((shots / "main-window-page.png").string()));

    for (const auto& o : options) {
        SCOPED_TRACE(o.row);
        std::vector<bool> before;
        for (const auto& other : options) before.push_back((settings.*other.setting).Get());
        auto* box = page->FindAs<QQuickItem>("OptionCheckBox" + std::to_string(o.row));
        QPoint centre =
            pageWindow->mapToGlobal(box->mapToScene(QPointF(box->width() / 2, box->height() / 2)).toPoint());
        std::string command =
            "xdotool mousemove " + std::to_string(centre.x()) + " " + std::to_string(centre.y()) + " click 1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(
            PumpUntil([&] { return (settings.*o.setting).Get() != before[o.row - 1]; }, std::chrono::seconds(10)));
        EXPECT_EQ(box->property("checked").toBool(), (settings.*o.setting).Get());
        for (const auto& other : options) {
            if (other.row != o.row) {
                EXPECT_EQ((settings.*other.setting).Get(), before[other.row - 1]) << other.row;
            }
        }
    }
}

TEST_F(StartupTest, AFailingMenuActionLeavesOnlyTheErrorWindowAndTheDisconnectedIcon) {
    REQUIRE_SERVICES();
    auto delegate = std::make_shared<AppDelegate>();
    delegate->Install();
    StreamerApplication::SetFatalHandler(Program::ShowFatalError);
    delegate->DidFinishLaunching();
    auto* window = delegate->MainWindow();
    ASSERT_TRUE(PumpUntil([&] { return window->isVisible(); }));

    auto log = std::make_shared<Halyard::Testing::Fakes::CallLog>();
    AppServices::System = std::make_shared<Halyard::Testing::Fakes::FakeSystemHelper>(log);
    AppServices::UninstallHelper = std::make_shared<ThrowingUninstall>();
    auto* uninstall = MenuItem(*delegate, AppDelegate::UninstallMenuTitle, AppDelegate::UninstallItemTitle);
    ASSERT_NE(uninstall, nullptr);
    // Delivered through the event loop, as a click on the menu would be.
    QMetaObject::invokeMethod(
        uninstall, [uninstall] { uninstall->trigger(); }, Qt::QueuedConnection);

    auto errorWindow = [] {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible() && w->title().toStdString() == Program::ApplicationTitle && w->width() == 400 &&
                w->height() == 600)
                return w;
        return static_cast<QWindow*>(nullptr);
    };
    ASSERT_TRUE(PumpUntil([&] { return errorWindow() != nullptr && !window->isVisible(); }));
    EXPECT_EQ(log->Count("SetIcon(0)"), 1u);
}

// A QML warning while the program's pages load or lay out fails the test it came in.
class QmlWarningsFail final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const auto& warning : Halyard::Streamer::Forms::ContentPage::TakeWarnings())
            ADD_FAILURE() << "QML warning: " << warning;
    }
};

int main(int argc, char** argv) {
    // The program ends itself when another copy holds its instance lock in the user's runtime
    // folder. Test processes of this and other runs on this machine would meet there, so each takes
    // a runtime folder of its own before anything reads it.
    char runtime[] = "/tmp/halyard-startup-runtime.XXXXXX";
    if (!mkdtemp(runtime)) return 1;
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    // The program's own windows go to the test display when there is one.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", std::getenv("DISPLAY") ? "xcb" : "offscreen");
    if (qgetenv("QT_QUICK_BACKEND").isEmpty()) qputenv("QT_QUICK_BACKEND", "software");
    StreamerApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    HalyardInstallTestFailureHandler();
    ::testing::UnitTest::GetInstance()->listeners().Append(new QmlWarningsFail);
    // The streaming core's static managers keep threads to the end of the process, as the program
    // does; leave without running static destructors behind the application's back.
    int result = RUN_ALL_TESTS();
    // The program's QML engine lives for the process, and what its scripts made lives in the
    // engine's heap, which the leak check cannot see into: the engine goes first, so only what our
    // code leaked is left to report.
    for (auto* engine : application.findChildren<QQmlEngine*>(Qt::FindDirectChildrenOnly)) delete engine;
    std::error_code ignored;
    fs::remove_all(runtime, ignored);
    HalyardTestRunExit(result);
}
