#pragma once
#include <QMainWindow>
#include <filesystem>
#include <memory>

#include "MarkerWatch.h"

namespace Halyard::Updater::Mac {

class AppDelegate {
public:
    // The marker's path and the pause between checks can be given by the environment
    // (HALYARD_UPDATER_MARKER, HALYARD_UPDATER_POLL_MS); the defaults are the installer's.
    AppDelegate();
    ~AppDelegate();
    QMainWindow* MainWindow() const { return _mainWindow.get(); }
    void DidFinishLaunching();

    static std::filesystem::path DefaultMarkerPath();

private:
    std::unique_ptr<QMainWindow> _mainWindow;
    std::unique_ptr<MarkerWatch> _watch;
};

}  // namespace Halyard::Updater::Mac
