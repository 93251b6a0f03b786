#include "AppDelegate.h"

#include <QApplication>
#include <QMetaObject>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <Halyard/Core/AssemblyHelper.h>

#include "UpdaterView.h"

namespace Halyard::Updater::Mac {
namespace {

constexpr const char* kWindowTitle = "Updating Halyard Streamer";
constexpr std::chrono::milliseconds kDefaultPause{500};
constexpr const char* kMarkerName = "update-in-progress";

std::chrono::milliseconds PauseFromEnvironment() {
    if (const char* text = std::getenv("HALYARD_UPDATER_POLL_MS")) {
        char* end = nullptr;
        long value = std::strtol(text, &end, 10);
        // The whole text must be a number from 1 to 60000: "250" gives 250 ms, while an empty
        // text, "250ms" or "0" falls back to 500 ms.
        if (end != text && *end == '\0' && value > 0 && value <= 60000) return std::chrono::milliseconds(value);
    }
    return kDefaultPause;
}

}  // namespace

std::filesystem::path AppDelegate::DefaultMarkerPath() {
    if (const char* path = std::getenv("HALYARD_UPDATER_MARKER"); path && *path) return path;
    // The installer script keeps it beside the programs of the prefix it installs into.
    return std::filesystem::path(Core::AssemblyHelper::ExecutableDirectory()) / kMarkerName;
}

AppDelegate::AppDelegate() : _mainWindow(std::make_unique<QMainWindow>()) {
    // Titled only: no close, minimise or resize button; fixed 280 x 130 at (200, 200).
    _mainWindow->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    _mainWindow->setGeometry(200, 200, 280, 130);
    _mainWindow->setFixedSize(280, 130);
    _mainWindow->setWindowTitle(kWindowTitle);
    _mainWindow->setObjectName("UpdaterWindow");
}

// Destroys the watch before any member, the window included, is torn down.
AppDelegate::~AppDelegate() { _watch.reset(); }

void AppDelegate::DidFinishLaunching() {
    _mainWindow->setCentralWidget(new Halyard::Updater::App(_mainWindow.get()));
    _watch = std::make_unique<MarkerWatch>(DefaultMarkerPath(), PauseFromEnvironment(), [] {
        QMetaObject::invokeMethod(
            qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
    });
    _watch->Start();
    _mainWindow->show();
    std::printf("updater window shown\n");
    std::fflush(stdout);
}

}  // namespace Halyard::Updater::Mac
