#include <Halyard/Mac/Streamer/Helpers/MacUninstallHelper.h>

#include <spdlog/spdlog.h>

#include <Halyard/Core/CurrentProcess.h>
#include <Halyard/Core/Process.h>
#include <Halyard/Platform/App/PlatformPrograms.h>
#include <Halyard/Streamer/Common/Logger.h>

#include "SelfTermination.h"

namespace Halyard::Mac::Streamer::Helpers {

using ::Halyard::Streamer::Common::Enums::UninstallMessageType;

std::string MacUninstallHelper::DefaultUninstallScript() {
    return Platform::App::PlatformPrograms::Companion("uninstall.sh");
}

MacUninstallHelper::MacUninstallHelper(std::string uninstallScript, std::function<void()> killProcess)
    : _uninstallScript(uninstallScript.empty() ? DefaultUninstallScript() : std::move(uninstallScript)),
      _killProcess(killProcess ? std::move(killProcess) : std::function<void()>(&EndOwnProcess)) {}

MacUninstallHelper::~MacUninstallHelper() { Dispose(true); }

Core::Reactive::Observable<UninstallMessageType> MacUninstallHelper::UninstallRequestMessage() {
    return _uninstallRequestMessage.AsObservable();
}

void MacUninstallHelper::RequestUninstall() { _uninstallRequestMessage.OnNext(UninstallMessageType::Requested); }

void MacUninstallHelper::CancelUninstallRequest() { _uninstallRequestMessage.OnNext(UninstallMessageType::Cancelled); }

void MacUninstallHelper::ConfirmUninstall() {
    ::Halyard::Streamer::Common::LogFor("MacUninstallHelper")->Information("Running the uninstaller");
    Core::ProcessStartInfo info;
    info.FileName = Platform::App::PlatformPrograms::Current().Shell;
    // The script is handed to the shell as an argument, so the file does not need to be executable
    // itself.
    info.Arguments = {_uninstallScript};
    info.StandardOutput = Core::ProcessOutputMode::Discard;
    info.StandardError = Core::ProcessOutputMode::Discard;
    {
        // A start failure reaches the caller and the process lives on.
        auto process = Core::Process::Start(info);
        // The process must outlive the script, so it waits here before it ends itself.
        process->WaitForExit();
        process->Dispose();
    }
    // Has to come before the kill, or log lines still held in memory could be lost.
    FlushLogs();
    _killProcess();
}

void MacUninstallHelper::Dispose(bool disposing) {
    if (disposing) _uninstallRequestMessage.Dispose();
}

}  // namespace Halyard::Mac::Streamer::Helpers
