#pragma once
#include <exception>
#include <functional>
#include <memory>

#include <Halyard/Streamer/Common/IEmergencyClosable.h>
#include <Halyard/Streamer/Forms/IExternalNavigation.h>
#include <Halyard/Streamer/Forms/IThemeHelper.h>

namespace Halyard::Streamer::Forms {

class MainPage;

// What OnStart relies on from outside, replaceable in tests.
struct AppOptions {
    std::function<bool()> IsAlreadyRunning;  // default: CurrentProcess::IsAlreadyRunning
    std::function<void()> InitializeCore;    // default: StreamerManager::Initialize
};

// The application object: owns the main page and starts the streaming core.
class App {
public:
    // Set once by the platform layer before the application object is created; plain storage.
    static std::shared_ptr<IExternalNavigation> ExternalNavigation;
    static std::shared_ptr<IThemeHelper> ThemeHelper;
    static std::shared_ptr<Common::IEmergencyClosable> AppCore;

    // AppServices must be filled: the main page binds to it at once.
    explicit App(AppOptions options = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const std::shared_ptr<Forms::MainPage>& MainPage() const { return _mainPage; }

    // On the main thread once the main window shows the main page.
    void OnStart();
    void OnSleep() {}
    void OnResume() {}

    // One fatal log event, then the process ends at once. A null failure (the unhandled object was
    // no exception) logs the fatal message alone.
    [[noreturn]] static void HandleException(std::exception_ptr exception);

    static constexpr const char* MainThreadName = "Halyard.Main";

private:
    AppOptions _options;
    std::shared_ptr<Forms::MainPage> _mainPage;
};

}  // namespace Halyard::Streamer::Forms
