#include <Halyard/Streamer/Forms/App.h>

#include <exception>

#include <spdlog/spdlog.h>

#include <Halyard/Core/CurrentProcess.h>
#include <Halyard/Core/PendingSaves.h>
#include <Halyard/Core/Reactive/UnhandledError.h>
#include <Halyard/Core/Threading.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Managers/StreamerManager.h>
#include <Halyard/Streamer/Forms/MainPage.h>

namespace Halyard::Streamer::Forms {

using Common::AppServices;

std::shared_ptr<IExternalNavigation> App::ExternalNavigation;
// Read at each theme delivery by ContentPage::BindTheme; while it is null the bound colours stay
// as they are.
std::shared_ptr<IThemeHelper> App::ThemeHelper;
std::shared_ptr<Common::IEmergencyClosable> App::AppCore;

namespace {

constexpr const char* FatalMessage = "Unhandled failure; the streamer stops";

// Created once by OnStart and kept for the life of the process.
std::function<void(std::exception_ptr)>* UnhandledHandler = nullptr;

void OnTerminate() {
    // Reached for an exception that left a thread's function, among other causes.
    if (UnhandledHandler) (*UnhandledHandler)(std::current_exception());
    // A terminate handler must not return, so this ends the process when no handler is installed
    // yet.
    std::abort();
}

}  // namespace

App::App(AppOptions options) : _options(std::move(options)) {
    if (!_options.IsAlreadyRunning) _options.IsAlreadyRunning = [] { return Core::CurrentProcess::IsAlreadyRunning(); };
    if (!_options.InitializeCore) _options.InitializeCore = [] { Common::Managers::StreamerManager::Initialize(); };
    _mainPage = std::make_shared<Forms::MainPage>();
}

App::~App() = default;

void App::OnStart() {
    if (_options.IsAlreadyRunning()) Core::CurrentProcess::Kill();
    Core::SetCurrentThreadName(MainThreadName);
    if (!UnhandledHandler) {
        UnhandledHandler = new std::function<void(std::exception_ptr)>([](std::exception_ptr error) {
            bool isException = false;
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception&) {
                    isException = true;
                } catch (...) {
                    // Not an exception: it is reported below without one.
                }
            }
            // A thrown value that isn't a std::exception, such as an int, is passed on as null and
            // logged with the fixed text alone.
            HandleException(isException ? error : nullptr);
        });
        Core::Reactive::SetUnhandledErrorHandler(*UnhandledHandler);
        std::set_terminate(OnTerminate);
    }
    // Comes after the handlers, so an exception that escapes start-up already finds them in place.
    _options.InitializeCore();
}

void App::HandleException(std::exception_ptr exception) {
    try {
        if (AppServices::MainLogger) {
            if (exception) AppServices::MainLogger->Fatal(exception, FatalMessage);
            else AppServices::MainLogger->Fatal(FatalMessage);
        } else {
            spdlog::critical(FatalMessage);
        }
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    } catch (...) {
        // Logging must not stop the process from ending.
    }
    try {
        // Only saves nobody else is writing: the failed thread may hold a lock for good.
        Core::PendingSaves::FlushAll(false);
    } catch (...) {
        // The process ends regardless.
    }
    Core::CurrentProcess::Kill();
}

}  // namespace Halyard::Streamer::Forms
