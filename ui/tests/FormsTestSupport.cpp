/*
 * Sets up the process and the per-test services in which Qt pages run without a display. main
 * picks an off-screen platform and software rendering, creates a settings folder for the process
 * and runs the tests inside one QGuiApplication. PageServices then fills the static service slots
 * for each test and takes some of them down again. Between the two, Pump and PumpUntil drive the
 * event loop, and Grab and DominantColor turn a page into pixels a test can compare.
 */
#include "FormsTestSupport.h"
#include "TestExit.h"

#include <QtWaitUntil.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>
#include <Halyard/Streamer/Forms/App.h>
#include <Halyard/Streamer/Forms/MainPage.h>
#include <Halyard/Streamer/Forms/QtMainThreadScheduler.h>
#include <Halyard/Testing/Fakes/FakeServices.h>
#include <Halyard/Testing/Fakes/FakeSystemHelper.h>
#include <Halyard/Testing/Fakes/FakeVideoHelper.h>

namespace FormsTests {

using namespace Halyard::Streamer::Common;
using namespace Halyard::Testing::Fakes;
namespace fs = std::filesystem;

namespace {
// Written by main before the tests run and copied by PageServices. Being a function-local static,
// it exists from its first use, whatever the order of other statics.
fs::path& SettingsRoot() {
    static fs::path root;
    return root;
}
}  // namespace

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return Halyard::Testing::PumpUntil(condition, timeout);
}

// Alternates short event rounds with a 1 ms sleep, so waiting does not keep a core busy. A
// duration of zero returns without handling any event.
void Pump(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

QColor ColorOf(QObject* element, const char* property) {
    // 8 bits a channel, as the toolkit stores and renders it.
    return QColor::fromRgba(element->property(property).value<QColor>().rgba());
}

QImage Grab(Halyard::Streamer::Forms::ContentPage& page, int width, int height, const std::string& name) {
    QQuickWindow window;
    window.resize(width, height);
    QQuickItem* root = page.Root();
    root->setParentItem(window.contentItem());
    root->setSize(QSizeF(width, height));
    window.show();
    Pump(std::chrono::milliseconds(50));
    QImage image = window.grabWindow();
    // The window lives on this stack frame while the root belongs to the page, so the root is
    // detached before the window is destroyed. The same page can then be grabbed again.
    root->setParentItem(nullptr);
    if (!name.empty()) {
        fs::path folder = fs::path(HALYARD_BINARY_DIR) / "screenshots";
        fs::create_directories(folder);
        image.save(QString::fromStdString((folder / (name + ".png")).string()));
    }
    return image;
}

// On a tie the numerically lowest colour wins, because the map is ordered and only a strictly
// larger count replaces the best. An area outside the picture yields black.
QColor DominantColor(const QImage& image, QRect area) {
    std::map<QRgb, int> counts;
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    int most = -1;
    for (auto [rgb, n] : counts)
        if (n > most) {
            best = rgb;
            most = n;
        }
    return QColor::fromRgb(best);
}

PageServices::PageServices() {
    AppServices::MainThreadScheduler = std::make_shared<Halyard::Streamer::Forms::QtMainThreadScheduler>();
    AppServices::MainLogger = std::make_shared<Logger>();
    AppServices::Appearance = Appearance;
    AppServices::UninstallHelper = Uninstall;
    AppServices::UpdateHelper = Update;
    AppServices::PermissionSeeker = Seeker;
    AppServices::System = std::make_shared<FakeSystemHelper>(SystemLog);
    auto video = std::make_shared<FakeVideoHelper>();
    // VP9 is left out on purpose: the codec fallback test needs a preference this list lacks.
    video->Codecs = {Halyard::Networking::VideoCodec::Automatic, Halyard::Networking::VideoCodec::H264,
                     Halyard::Networking::VideoCodec::HEVC};
    AppServices::VideoHelper = video;
    AppServices::MessageBoxHelper = std::make_shared<FakeMessageBoxHelper>();
    AppServices::ProtectedDataHelper = std::make_shared<FakeProtectedDataHelper>();
    AppServices::SecurityHelper = std::make_shared<FakeSecurityHelper>();
    Halyard::Streamer::Forms::App::ThemeHelper = std::make_shared<FakeThemeHelper>();
    Halyard::Streamer::Forms::App::ExternalNavigation = Navigation;
    SettingsFolder = SettingsRoot();
    Settings::StreamerSettings::SetSettingsFolder(SettingsFolder);
    Settings::StreamerSettings::SetSaveDelay(std::chrono::milliseconds(10));
}

PageServices::~PageServices() {
    // Polls run on pool threads and use the seeker, so they are ended first. The pump then
    // delivers what they queued, before the App services are reset.
    Seeker->Stop();
    Pump(std::chrono::milliseconds(5));
    Halyard::Streamer::Forms::MainPage::ResetConnection();
    Halyard::Streamer::Forms::App::ThemeHelper.reset();
    Halyard::Streamer::Forms::App::ExternalNavigation.reset();
}

}  // namespace FormsTests

namespace {
// A QML warning (a broken binding, a layout the markup cannot have) fails the test it came in.
class QmlWarningsFail final : public ::testing::EmptyTestEventListener {
    // gtest still treats the finished test as the current one here, so the failure is counted
    // against it and not against the next test.
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const auto& warning : Halyard::Streamer::Forms::ContentPage::TakeWarnings())
            ADD_FAILURE() << "QML warning: " << warning;
    }
};
}  // namespace

int main(int argc, char** argv) {
    // Both variables must be set before QGuiApplication is built, since Qt reads them while
    // starting up. A value already in the environment wins.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    if (qgetenv("QT_QUICK_BACKEND").isEmpty()) qputenv("QT_QUICK_BACKEND", "software");
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HalyardInstallTestFailureHandler();
    ::testing::UnitTest::GetInstance()->listeners().Append(new QmlWarningsFail);
    // The process id keeps test runs going on at the same time out of each other's settings.
    auto root = std::filesystem::temp_directory_path() / ("halyard-forms-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    FormsTests::SettingsRoot() = root;
    int result;
    {
        QGuiApplication app(argc, argv);
        result = RUN_ALL_TESTS();
        // Let the settings' debounced saves and queued deliveries finish before statics go.
        FormsTests::Pump(std::chrono::milliseconds(300));
    }
    // With an error code remove_all reports a file system error instead of throwing, so the test
    // result is still passed on.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    HalyardTestRunExit(result);
}
