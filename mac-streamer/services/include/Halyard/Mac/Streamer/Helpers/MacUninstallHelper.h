#pragma once
#include <functional>
#include <string>

#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Streamer/Common/Helpers/IUninstallHelper.h>

namespace Halyard::Mac::Streamer::Helpers {

class MacUninstallHelper : public ::Halyard::Streamer::Common::Helpers::IUninstallHelper, public Core::IDisposable {
public:
    // The uninstaller script given to the shell program: the one beside the program, which removes
    // the prefix the program was installed into.
    static std::string DefaultUninstallScript();

    // Empty uninstallScript: the default. killProcess ends this process; tests put a recorder in
    // its place.
    explicit MacUninstallHelper(std::string uninstallScript = {}, std::function<void()> killProcess = nullptr);
    ~MacUninstallHelper() override;

    Core::Reactive::Observable<::Halyard::Streamer::Common::Enums::UninstallMessageType> UninstallRequestMessage()
        override;
    void RequestUninstall() override;
    // Blocks until the uninstaller exits, then ends the process whatever it reported.
    void ConfirmUninstall() override;
    void CancelUninstallRequest() override;
    void Dispose() override { Dispose(true); }

protected:
    virtual void Dispose(bool disposing);

private:
    Core::Reactive::Subject<::Halyard::Streamer::Common::Enums::UninstallMessageType> _uninstallRequestMessage;
    std::string _uninstallScript;
    std::function<void()> _killProcess;
};

}  // namespace Halyard::Mac::Streamer::Helpers
