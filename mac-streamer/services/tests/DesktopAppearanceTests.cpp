// The appearance as the desktop sets it: a Settings portal (emulated) on a D-Bus session bus of the
// test's own, GNOME's setting through GSettings where no portal answers, light otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>

#include <Halyard/Core/Process.h>
#include <Halyard/Mac/Streamer/Helpers/AppearanceHelper.h>
#include <Halyard/Platform/App/DesktopAppearance.h>
#include <Halyard/Platform/App/PlatformPrograms.h>

#include <QtWaitUntil.h>

#include "TestSupport.h"

using Halyard::Core::Process;
using Halyard::Core::ProcessStartInfo;
using Halyard::Mac::Streamer::Helpers::AppearanceHelper;
using Halyard::Platform::App::DesktopAppearance;
using Halyard::Platform::App::PlatformPrograms;
using Halyard::Streamer::Common::Enums::DisplayTheme;
using Halyard::Testing::PumpUntil;
namespace fs = std::filesystem;

namespace {

// Creates the one application object that the tests share. argc and argv are static because
// QGuiApplication keeps referring to them for as long as it lives. Without a display the offscreen
// platform is chosen, though a QT_QPA_PLATFORM that is already set stays as it is.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "services-tests";
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QGuiApplication(argc, argv);
}

// A session bus of this test's own (dbus-daemon on a socket in the test's folder), with GSettings
// kept to a key file in that folder so the machine's own settings play no part.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        std::ofstream(_folder / "bus.conf")
            << "<busconfig><type>session</type><listen>unix:dir=" << _folder.Path.string()
            << "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
        ProcessStartInfo daemon;
        daemon.FileName = "dbus-daemon";
        // With --nofork the daemon stays the process started here, so TearDown can end it. The
        // address goes to descriptor 1, standard output, where ReadLine picks it up.
        daemon.Arguments = {"--config-file=" + _folder / "bus.conf", "--nofork", "--print-address=1"};
        _daemon = Process::Start(daemon);
        auto address = _daemon->ReadLine();
        ASSERT_TRUE(address && !address->empty()) << "dbus-daemon gave no address";
        _address = *address;
        // Qt keeps connections by name, and a name used twice would return the earlier connection,
        // which leads to another test's bus.
        _busName = QString::fromStdString(TestSupport::UniqueName("appearance-bus"));
        _bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(_address), _busName));
        ASSERT_TRUE(_bus->isConnected());

        fs::create_directories(_folder.Path / "config" / "glib-2.0" / "settings");
        // The overwrite flag moves each test to its own folder even though an earlier test has set
        // the variable.
        setenv("XDG_CONFIG_HOME", (_folder.Path / "config").c_str(), 1);
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        // Kept so that TearDown can undo a test that replaces the programs.
        _programs = PlatformPrograms::Current();
    }
    // Also runs after a failed assertion in SetUp, so the portal and the daemon may be null. The
    // bus daemon goes last, after the portal and the connection that use it.
    void TearDown() override {
        PlatformPrograms::SetCurrent(_programs);
        if (_portal) _portal->Dispose();
        _bus.reset();
        QDBusConnection::disconnectFromBus(_busName);
        if (_daemon) _daemon->Dispose();
    }

    // Starts the emulator with its first scheme as an argument, such as "2" for light. Waiting for
    // "ready" keeps the test from asking the portal too early.
    void StartPortal(std::vector<std::string> arguments) {
        ProcessStartInfo info;
        info.FileName = HALYARD_PORTAL_EMULATOR;
        info.Arguments = std::move(arguments);
        // Only the emulator is given this address; the test itself reaches the bus through _bus.
        info.Environment = {{"DBUS_SESSION_BUS_ADDRESS", _address}};
        _portal = Process::Start(info);
        auto line = _portal->ReadLine();
        ASSERT_EQ(line.value_or("(nothing)"), "ready") << _portal->ReadErrorToEnd();
    }
    // Waits up to five seconds for the reply. The resulting change signal is handled by the event
    // loop, so tests pump events afterwards.
    void SetPortalScheme(uint value) {
        auto call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                   "org.halyard.PortalEmulator", "SetColorScheme");
        call << value;
        ASSERT_EQ(_bus->call(call, QDBus::Block, 5000).type(), QDBusMessage::ReplyMessage);
    }
    // Writes the key file as the GSettings backend reads it: the path is the group, and the text
    // value needs its single quotes. The temporary stream closes at the end of the statement, so
    // the file is complete when this returns.
    void SetGnomeScheme(const std::string& value) {
        std::ofstream(_folder.Path / "config" / "glib-2.0" / "settings" / "keyfile")
            << "[org/gnome/desktop/interface]\ncolor-scheme='" << value << "'\n";
    }
    std::shared_ptr<DesktopAppearance> Desktop() { return std::make_shared<DesktopAppearance>(*_bus); }

    // Declared first and so destroyed last, after the members that use the socket and files inside
    // it.
    TestSupport::TempFolder _folder;
    std::shared_ptr<Process> _daemon, _portal;
    std::string _address;
    QString _busName;
    std::unique_ptr<QDBusConnection> _bus;
    PlatformPrograms _programs;
};

}  // namespace

TEST(DesktopAppearanceValues, PortalNumbersAndGSettingsTexts) {
    using Scheme = DesktopAppearance::Scheme;
    EXPECT_EQ(DesktopAppearance::FromPortalValue(0), Scheme::NoPreference);
    EXPECT_EQ(DesktopAppearance::FromPortalValue(1), Scheme::PreferDark);
    EXPECT_EQ(DesktopAppearance::FromPortalValue(2), Scheme::PreferLight);
    EXPECT_EQ(DesktopAppearance::FromPortalValue(7), Scheme::NoPreference);  // a value from a later portal
    // The quotes and the trailing newline are part of the text that the parser has to accept.
    EXPECT_EQ(DesktopAppearance::FromGSettingsText("'prefer-dark'\n"), Scheme::PreferDark);
    EXPECT_EQ(DesktopAppearance::FromGSettingsText("'prefer-light'"), Scheme::PreferLight);
    EXPECT_EQ(DesktopAppearance::FromGSettingsText("'default'"), Scheme::NoPreference);
    // An error text is no answer at all (nullopt), which differs from 'default', an answer without
    // a preference.
    EXPECT_EQ(DesktopAppearance::FromGSettingsText("No such key \"color-scheme\""), std::nullopt);
}

// Light, dark, and a switch while the program runs: one property notification per real change,
// one AppearanceChanged per signal.
TEST_F(DesktopTest, ThePortalsSchemeIsTheThemeAndItsChangesAreFollowed) {
    SetGnomeScheme("prefer-dark");  // the portal wins over GSettings
    StartPortal({"2"});
    AppearanceHelper helper(Desktop());
    EXPECT_EQ(helper.ActiveDisplayTheme(), DisplayTheme::Light);

    int changes = 0, published = 0;
    // The comparison adds 1 for this property and 0 for any other.
    auto a = helper.PropertyChanged.Subscribe(
        [&](auto*, const auto& args) { changes += args.PropertyName == "ActiveDisplayTheme"; });
    auto b = helper.AppearanceChanged().Subscribe([&](auto) { ++published; });
    SetPortalScheme(1);
    // The signal arrives through the event loop, so the theme is checked only once the
    // notification has been counted.
    ASSERT_TRUE(PumpUntil([&] { return published == 1; }));
    EXPECT_EQ(helper.ActiveDisplayTheme(), DisplayTheme::Dark);
    EXPECT_EQ(changes, 1);

    SetPortalScheme(1);  // signalled again without a change
    ASSERT_TRUE(PumpUntil([&] { return published == 2; }));
    EXPECT_EQ(changes, 1);

    SetPortalScheme(0);  // no preference is light
    ASSERT_TRUE(PumpUntil([&] { return published == 3; }));
    EXPECT_EQ(helper.ActiveDisplayTheme(), DisplayTheme::Light);
    // Dark to light is a real change, so the count goes from 1 to 2, while the repeated 1 above
    // added nothing.
    EXPECT_EQ(changes, 2);
}

// On a desktop whose portal signals the switch, Qt also sends its own theme event for it: the
// switch is still one change.
TEST_F(DesktopTest, OneSwitchIsOneChangeWhenThePortalAndQtBothTellIt) {
    StartPortal({"2"});
    AppearanceHelper helper(Desktop());
    int changes = 0, published = 0;
    auto a = helper.PropertyChanged.Subscribe(
        [&](auto*, const auto& args) { changes += args.PropertyName == "ActiveDisplayTheme"; });
    auto b = helper.AppearanceChanged().Subscribe([&](auto) { ++published; });
    // sendEvent delivers at once, without the event loop, so the order against the portal's signal
    // is decided by where this is called.
    auto qtThemeEvent = [] {
        QEvent event(QEvent::ThemeChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    };
    // Qt's event may come before or after the portal's signal.
    SetPortalScheme(1);
    qtThemeEvent();
    // Waiting for at least one lets a surplus notification through to the exact count at the end,
    // where it fails clearly and not as a timeout.
    ASSERT_TRUE(PumpUntil([&] { return published >= 1; }));
    qtThemeEvent();
    QCoreApplication::processEvents();
    SetPortalScheme(2);  // a later switch is told once too: nothing of the first one is left over
    ASSERT_TRUE(PumpUntil([&] { return published >= 2; }));
    qtThemeEvent();
    // Delivers whatever is still queued, so a late extra notification would be counted too.
    QCoreApplication::processEvents();
    // Three theme events and two portal signals were sent, yet only the two switches may be told.
    EXPECT_EQ(published, 2);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(helper.ActiveDisplayTheme(), DisplayTheme::Light);
}

// Without a portal, Qt's theme event is the notification.
TEST_F(DesktopTest, WithoutAPortalQtsThemeEventIsTheNotification) {
    SetGnomeScheme("prefer-light");
    AppearanceHelper helper(Desktop());
    int published = 0;
    auto b = helper.AppearanceChanged().Subscribe([&](auto) { ++published; });
    // The setting is changed before the event is sent, since the event carries no scheme and the
    // helper has to read the new one.
    SetGnomeScheme("prefer-dark");
    QEvent event(QEvent::ThemeChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    // No pumping is needed, because sendEvent returns only after the event has been handled.
    EXPECT_EQ(published, 1);
    EXPECT_EQ(helper.ActiveDisplayTheme(), DisplayTheme::Dark);
}

TEST_F(DesktopTest, AStartInTheDarkAndAnOlderPortalWithoutReadOne) {
    StartPortal({"1", "--read-only"});
    auto desktop = Desktop();
    auto answer = desktop->Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Value, DesktopAppearance::Scheme::PreferDark);
    // The source shows that the portal itself answered and that the value did not come from
    // GSettings.
    EXPECT_EQ(answer->Source, "portal");
    AppearanceHelper helper(desktop);
    EXPECT_EQ(helper.ActiveDisplayTheme(), DisplayTheme::Dark);
}

// Goes down the fallbacks in turn: a GSettings value, a GSettings value without a preference, and
// no GSettings program at all.
TEST_F(DesktopTest, WithoutAPortalGnomesSettingDecidesAndWithNeitherItIsLight) {
    SetGnomeScheme("prefer-dark");
    {
        auto desktop = Desktop();
        auto answer = desktop->Read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Source, "gsettings");
        EXPECT_EQ(AppearanceHelper(desktop).ActiveDisplayTheme(), DisplayTheme::Dark);
    }
    SetGnomeScheme("default");
    EXPECT_EQ(AppearanceHelper(Desktop()).ActiveDisplayTheme(), DisplayTheme::Light);

    // Changes a copy, so _programs still holds the original for TearDown.
    auto programs = _programs;
    programs.GSettingsProgram = (_folder.Path / "no-gsettings-here").string();
    PlatformPrograms::SetCurrent(programs);
    // Dark is set on purpose: if GSettings were still read, the theme would be dark, so light
    // shows that the default was used.
    SetGnomeScheme("prefer-dark");
    EXPECT_FALSE(Desktop()->Read());
    EXPECT_EQ(AppearanceHelper(Desktop()).ActiveDisplayTheme(), DisplayTheme::Light);
}
