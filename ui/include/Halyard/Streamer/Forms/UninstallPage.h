#pragma once
#include <Halyard/Core/Task.h>
#include <Halyard/Streamer/Forms/ContentPage.h>

namespace Halyard::Streamer::Forms {

// Confirmation between the menu's uninstall action and the uninstaller; never closes its window.
class UninstallPage final : public ContentPage {
public:
    UninstallPage();

    Core::Task<> StartUninstall();
    Core::Task<> CancelUninstall();
};

}  // namespace Halyard::Streamer::Forms
