#pragma once
// Makes the Linux-backed service of each slot. Start-up calls these in its fixed order; the test
// tools use the same ones, so they see exactly what the program sees.
#include <memory>
#include <string>

#include <Halyard/Networking/INetworkInfoHelper.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Forms/IExternalNavigation.h>
#include <Halyard/Streamer/Forms/IThemeHelper.h>

namespace Halyard::Mac::Streamer {

class PlatformServices {
public:
    static std::shared_ptr<Halyard::Streamer::Forms::IExternalNavigation> CreateNavigation();
    static std::shared_ptr<Halyard::Streamer::Forms::IThemeHelper> CreateThemeHelper();

    static std::shared_ptr<Halyard::Streamer::Common::Helpers::ISystemHelper> CreateSystemHelper();
    // The logging library's global logger, writing to standard error and to a file in the folder.
    static Halyard::Streamer::Common::LoggerPtr CreateMainLogger(const std::string& logsFolder);
    static std::shared_ptr<Halyard::Streamer::Common::Helpers::ISecurityHelper> CreateSecurityHelper();
    static std::shared_ptr<Halyard::Streamer::Common::Helpers::IVideoHelper> CreateVideoHelper();
    static std::shared_ptr<Halyard::Streamer::Common::Helpers::IAudioHelper> CreateAudioHelper();
    static std::shared_ptr<Halyard::Streamer::Common::Helpers::IProtectedDataHelper> CreateProtectedDataHelper();
    static std::shared_ptr<Halyard::Streamer::Common::Helpers::IMessageBoxHelper> CreateMessageBoxHelper();
    static std::shared_ptr<Halyard::Streamer::Common::Helpers::ISystemCaptureHelper> CreateScreenCaptureHelper();
    static std::shared_ptr<Halyard::Streamer::Common::Helpers::IKeyboardInjector> CreateKeyboardInjector();
    static std::shared_ptr<Halyard::Streamer::Common::Helpers::IMouseInjector> CreateMouseInjector();
    static std::shared_ptr<Networking::INetworkInfoHelper> CreateNetworkInfo();
    static std::shared_ptr<Halyard::Streamer::Common::Helpers::IAppearanceHelper> CreateAppearance();
    static std::shared_ptr<Halyard::Streamer::Common::Helpers::IUpdateHelper> CreateUpdateHelper();
    static std::shared_ptr<Halyard::Streamer::Common::Helpers::IUninstallHelper> CreateUninstallHelper();
    static std::shared_ptr<Halyard::Streamer::Common::Helpers::IMicrophoneHelper> CreateMicrophoneHelper();
    // With the screen-recording, microphone and accessibility permissions, in that order.
    static std::shared_ptr<Halyard::Streamer::Common::Helpers::IPermissionSeeker> CreatePermissionSeeker();
    // Null when this build has no video library.
    static std::shared_ptr<Halyard::Streamer::Common::Helpers::IVideoStreamer> CreateVideoStreamer();

    // The program that opens a folder, file or address with its default application.
    static std::string OpenerProgram();
};

}  // namespace Halyard::Mac::Streamer
