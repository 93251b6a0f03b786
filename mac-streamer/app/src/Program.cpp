#include "Program.h"

#include <QFile>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <spdlog/spdlog.h>

#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Core/PendingSaves.h>
#include <Halyard/Core/Task.h>
#include <Halyard/Core/ThreadPool.h>
#include <Halyard/Mac/Streamer/Helpers/MacSystemHelper.h>
#include <Halyard/Platform/AV/DispatchQueue.h>
#include <Halyard/Platform/AV/VirtualAudioDevices.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Logger.h>
#include <Halyard/Streamer/Common/Managers/ConnectionManager.h>
#include <Halyard/Streamer/Forms/App.h>
#include <Halyard/Streamer/Forms/ExceptionPage.h>

#include "AppDelegate.h"
#include "MemoryReturn.h"
#include "QuitSignals.h"
#include "StreamerApplication.h"

#if defined(__SANITIZE_ADDRESS__)
#define HALYARD_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALYARD_HAS_LSAN 1
#endif
#endif
#ifdef HALYARD_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace Halyard::Mac::Streamer {

using Halyard::Streamer::Common::AppServices;
using Halyard::Streamer::Forms::App;

const std::string Program::ApplicationTitle = "Halyard Streamer";

namespace {

// An installed program carries its product metadata in a file beside it, which an update replaces
// together with the program; run from the build tree it has none and the build's values hold.
std::pair<std::string, std::string> ProductMetadata() {
    std::pair<std::string, std::string> metadata{"Halyard", HALYARD_VERSION};
    QFile file(QString::fromStdString(
        (std::filesystem::path(Core::AssemblyHelper::ExecutableDirectory()) / "product.json").string()));
    if (!file.exists()) return metadata;
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024) {
        std::fprintf(stderr, "The product metadata %s cannot be read; using the built-in values\n",
                     file.fileName().toLocal8Bit().constData());
        return metadata;
    }
    auto json = QJsonDocument::fromJson(file.readAll()).object();
    auto name = json.value("ProductName").toString().toStdString();
    auto version = json.value("ProductVersion").toString().toStdString();
    try {
        Core::Version::Parse(version);
    } catch (const std::exception&) {
        std::fprintf(stderr, "The product metadata %s names no valid version; using the built-in values\n",
                     file.fileName().toLocal8Bit().constData());
        return metadata;
    }
    if (!name.empty()) metadata.first = name;
    metadata.second = version;
    return metadata;
}

}  // namespace

// A failure can come before start-up has filled the slots, so each one is tested before use. The
// error window opens before the main window closes, because the program quits with its last
// window.
void Program::ShowFatalError(std::exception_ptr error) {
    Halyard::Streamer::Common::LogFor<Program>()->Fatal(error, "An unhandled failure reached the main loop");
    auto page = std::make_shared<Halyard::Streamer::Forms::ExceptionPage>(error);
    if (App::ExternalNavigation)
        App::ExternalNavigation->PresentView("", page, Program::ApplicationTitle,
                                             Halyard::Streamer::Forms::ViewSize{400, 600}, true);
    if (AppServices::System) AppServices::System->SetIcon(Halyard::Streamer::Common::Enums::Icon::Disconnected);
    if (App::AppCore) App::AppCore->ForceClose();
}

void Program::Shutdown() {
    // The session's own tear-down runs on a pool thread, as it does when a headset leaves; the
    // main queue keeps being served meanwhile, since parts of it may wait for the main thread.
    auto done = Core::Task<>::Run([] {
        Core::ThreadPool::BlockingScope blocking;
        Halyard::Streamer::Common::Managers::ConnectionManager::Shutdown();
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done.Wait(std::chrono::milliseconds(10)) && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!done.Wait(std::chrono::milliseconds(0)))
        Halyard::Streamer::Common::LogFor<Program>()->Error("The session did not end in time at quit");
}

void Program::Exit(int code) {
    // A setting changed in the last moments before the quit is still waiting for its countdown.
    Core::PendingSaves::FlushAll();
    if (auto logger = spdlog::default_logger()) logger->flush();
    std::fflush(nullptr);
#ifdef HALYARD_HAS_LSAN
    // The exit handlers are skipped below, and with them the sanitizer's own check.
    if (__lsan_do_recoverable_leak_check() != 0 && code == 0) code = 1;
#endif
    std::_Exit(code);
}

int Program::Main(int argc, char** argv) {
    MemoryReturn::LimitArenas();
    auto [productName, productVersion] = ProductMetadata();
    Core::AssemblyHelper::SetProductMetadata(productName, productVersion);
    StreamerApplication application(argc, argv);
    application.setApplicationName("Halyard");
    application.setOrganizationName("Halyard");
    // Until the connection state is first shown, the windows carry the program's own icon.
    application.setWindowIcon(QIcon(QString::fromStdString(
        Helpers::MacSystemHelper::IconResourcePath(Helpers::MacSystemHelper::ApplicationIconName))));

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
    QuitSignals quitSignals([appDelegate](int number) {
        Halyard::Streamer::Common::LogFor<Program>()->InformationF("Signal {} asks the streamer to quit", number);
        appDelegate->Quit();
    });
    MemoryReturn memoryReturn;

    int code = application.exec();
    Shutdown();
    // Once the session has put the default devices back, the devices this process loaded go.
    Platform::AV::VirtualAudioDevices::ReleaseForProcess();
    // The streaming core's threads are not stopped: static destructors would run behind their
    // backs, so the process leaves without them once the log is written.
    Exit(code);
}

}  // namespace Halyard::Mac::Streamer
