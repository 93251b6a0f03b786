#include "Program.h"

#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <spdlog/spdlog.h>

#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Platform/AV/DispatchQueue.h>
#include <Halyard/Platform/AV/VirtualAudioDevices.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Logger.h>
#include <Halyard/Streamer/Forms/App.h>
#include <Halyard/Streamer/Forms/ExceptionPage.h>

#include "AppDelegate.h"
#include "StreamerApplication.h"

namespace Halyard::Mac::Streamer {

using Halyard::Streamer::Common::AppServices;
using Halyard::Streamer::Forms::App;

const std::string Program::ApplicationTitle = "Halyard Streamer";

void Program::ShowFatalError(std::exception_ptr error) {
    Halyard::Streamer::Common::LogFor<Program>()->Fatal(error, "An unhandled failure reached the main loop");
    auto page = std::make_shared<Halyard::Streamer::Forms::ExceptionPage>(error);
    if (App::ExternalNavigation)
        App::ExternalNavigation->PresentView("", page, Program::ApplicationTitle,
                                             Halyard::Streamer::Forms::ViewSize{400, 600}, true);
    if (AppServices::System) AppServices::System->SetIcon(Halyard::Streamer::Common::Enums::Icon::Disconnected);
    if (App::AppCore) App::AppCore->ForceClose();
}

int Program::Main(int argc, char** argv) {
    Core::AssemblyHelper::SetProductMetadata("Halyard", HALYARD_VERSION);
    StreamerApplication application(argc, argv);
    application.setApplicationName("Halyard");
    application.setOrganizationName("Halyard");

    QThread* mainThread = QThread::currentThread();
    Platform::AV::MainQueue::Bind(
        [](std::function<void()> work) { QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection); },
        [mainThread] { return QThread::currentThread() == mainThread; });

    auto appDelegate = std::make_shared<AppDelegate>();
    appDelegate->Install();
    application.setQuitOnLastWindowClosed(appDelegate->ApplicationShouldTerminateAfterLastWindowClosed());
    StreamerApplication::SetFatalHandler(&Program::ShowFatalError);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [appDelegate] { appDelegate->WillTerminate(); });
    QTimer::singleShot(0, appDelegate.get(), [appDelegate] { appDelegate->DidFinishLaunching(); });

    int code = application.exec();
    // Nothing else is stopped at the end: the streaming core's threads end with the process.
    // Static destructors would run behind their backs, so leave once the log is written.
    Platform::AV::VirtualAudioDevices::ReleaseForProcess();
    if (auto logger = spdlog::default_logger()) logger->flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace Halyard::Mac::Streamer
