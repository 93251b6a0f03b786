#include "PlatformServices.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <cstdlib>
#include <filesystem>

#include <Halyard/Mac/Streamer/AudioHelper.h>
#include <Halyard/Mac/Streamer/Helpers/AppearanceHelper.h>
#include <Halyard/Mac/Streamer/Helpers/MacNavigation.h>
#include <Halyard/Mac/Streamer/Helpers/MacSystemHelper.h>
#include <Halyard/Mac/Streamer/Helpers/MacThemeHelper.h>
#include <Halyard/Mac/Streamer/Helpers/MacUninstallHelper.h>
#include <Halyard/Mac/Streamer/Helpers/MessageBoxHelperImplementation.h>
#include <Halyard/Mac/Streamer/Helpers/NetworkInfoHelper.h>
#include <Halyard/Mac/Streamer/Helpers/SecurityHelper.h>
#include <Halyard/Mac/Streamer/KeyboardInjectionManager.h>
#include <Halyard/Mac/Streamer/MacMicrophoneHelper.h>
#include <Halyard/Mac/Streamer/MacUpdateHelper.h>
#include <Halyard/Mac/Streamer/Managers/BasicKeyChainProtectedData.h>
#include <Halyard/Mac/Streamer/MouseInjectionManager.h>
#include <Halyard/Mac/Streamer/Permissions/AVPermission.h>
#include <Halyard/Mac/Streamer/Permissions/AutomationPermission.h>
#include <Halyard/Mac/Streamer/Permissions/PermissionSeeker.h>
#include <Halyard/Mac/Streamer/Permissions/ScreenRecordingPermission.h>
#include <Halyard/Mac/Streamer/SystemCapture.h>
#include <Halyard/Mac/Streamer/VideoHelper.h>
#include <Halyard/Platform/AV/VirtualAudioDevices.h>
#include <Halyard/Platform/App/PlatformPrograms.h>
#include <Halyard/Streamer/Common/Logger.h>

namespace Halyard::Mac::Streamer {

namespace Common = Halyard::Streamer::Common;
namespace Forms = Halyard::Streamer::Forms;

std::shared_ptr<Forms::IExternalNavigation> PlatformServices::CreateNavigation() {
    return std::make_shared<Helpers::MacNavigation>();
}

std::shared_ptr<Forms::IThemeHelper> PlatformServices::CreateThemeHelper() {
    return std::make_shared<Helpers::MacThemeHelper>();
}

std::shared_ptr<Common::Helpers::ISystemHelper> PlatformServices::CreateSystemHelper() {
    return std::make_shared<Helpers::MacSystemHelper>();
}

// Collects the sinks first and builds the logger from whatever could be opened, so a folder that
// cannot be written costs the log file but not the logger.
Common::LoggerPtr PlatformServices::CreateMainLogger(const std::string& logsFolder) {
    std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stderr_color_sink_mt>()};
    try {
        // Creates missing parent folders too and accepts a folder that already exists. A failure
        // throws, which skips the file sink.
        std::filesystem::create_directories(logsFolder);
        // Rotation starts at 5 * 1024 * 1024 = 5,242,880 bytes. Three older files are kept beside
        // streamer.log, so the folder holds about 20 MiB of logs at most.
        sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (std::filesystem::path(logsFolder) / "streamer.log").string(), 5 * 1024 * 1024, 3));
    } catch (const std::exception& e) {
        // The new logger does not exist yet, so this warning goes to the default logger in place
        // before the call.
        spdlog::warn("The log file cannot be opened: {}", e.what());
    }
    auto logger = std::make_shared<spdlog::logger>("halyard", sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::debug);
    // Info and above reach the file at once. Debug lines may wait in the buffer until the next
    // such message or an explicit flush, like the one at the end of Program::Main.
    logger->flush_on(spdlog::level::info);
    // From here on, spdlog's free functions and spdlog::default_logger() use the same sinks as the
    // wrapper returned below.
    spdlog::set_default_logger(logger);
    return std::make_shared<Common::Logger>(logger);
}

std::shared_ptr<Common::Helpers::ISecurityHelper> PlatformServices::CreateSecurityHelper() {
    return std::make_shared<Helpers::SecurityHelper>();
}

std::shared_ptr<Common::Helpers::IVideoHelper> PlatformServices::CreateVideoHelper() {
    return std::make_shared<VideoHelper>();
}

std::shared_ptr<Common::Helpers::IAudioHelper> PlatformServices::CreateAudioHelper() {
    // The devices it switches to (and that capture and microphone playback use) exist from here on.
    Platform::AV::VirtualAudioDevices::EnsureForProcess();
    return std::make_shared<AudioHelper>();
}

std::shared_ptr<Common::Helpers::IProtectedDataHelper> PlatformServices::CreateProtectedDataHelper() {
    return std::make_shared<Managers::BasicKeyChainProtectedData>();
}

std::shared_ptr<Common::Helpers::IMessageBoxHelper> PlatformServices::CreateMessageBoxHelper() {
    return std::make_shared<Helpers::MessageBoxHelperImplementation>();
}

std::shared_ptr<Common::Helpers::ISystemCaptureHelper> PlatformServices::CreateScreenCaptureHelper() {
    return std::make_shared<SystemCapture>();
}

std::shared_ptr<Common::Helpers::IKeyboardInjector> PlatformServices::CreateKeyboardInjector() {
    return std::make_shared<KeyboardInjectionManager>();
}

std::shared_ptr<Common::Helpers::IMouseInjector> PlatformServices::CreateMouseInjector() {
    return std::make_shared<MouseInjectionManager>();
}

std::shared_ptr<Networking::INetworkInfoHelper> PlatformServices::CreateNetworkInfo() {
    // The scheduler is read at the moment of the call, so AppServices::MainThreadScheduler must be
    // set before this factory runs.
    return std::make_shared<Helpers::NetworkInfoHelper>(Common::AppServices::MainThreadScheduler);
}

std::shared_ptr<Common::Helpers::IAppearanceHelper> PlatformServices::CreateAppearance() {
    return std::make_shared<Helpers::AppearanceHelper>();
}

std::shared_ptr<Common::Helpers::IUpdateHelper> PlatformServices::CreateUpdateHelper() {
    UpdateHelperOptions options;
    // Another update service (a test server on loopback, a staging service) and the authority
    // that signs its certificate; the client still speaks HTTPS only and checks the certificate.
    if (const char* url = std::getenv("HALYARD_UPDATE_METADATA_URL"); url && *url) options.MetadataUrl = url;
    if (const char* ca = std::getenv("HALYARD_UPDATE_CA_FILE"); ca && *ca) options.Client.CaFile = ca;
    return std::make_shared<MacUpdateHelper>(std::move(options));
}

std::shared_ptr<Common::Helpers::IUninstallHelper> PlatformServices::CreateUninstallHelper() {
    return std::make_shared<Helpers::MacUninstallHelper>();
}

std::shared_ptr<Common::Helpers::IMicrophoneHelper> PlatformServices::CreateMicrophoneHelper() {
    return std::make_shared<MacMicrophoneHelper>();
}

// Fills the seeker before returning it, so callers receive the complete set. StartupTests expects
// exactly three entries, so adding or removing one here means changing that test as well.
std::shared_ptr<Common::Helpers::IPermissionSeeker> PlatformServices::CreatePermissionSeeker() {
    auto seeker = std::make_shared<Permissions::PermissionSeeker>();
    seeker->AddPermission(std::make_shared<Permissions::ScreenRecordingPermission>(
        "Screen Recording", "Lets the streamer capture the display shown in the headset."));
    seeker->AddPermission(std::make_shared<Permissions::AVPermission>(
        Platform::App::MediaType::Audio, "Microphone", "Lets the streamer capture the computer's sound."));
    seeker->AddPermission(std::make_shared<Permissions::AutomationPermission>(
        "Accessibility", "Lets the headset's keyboard and mouse control this computer."));
    return seeker;
}

// Looks the program up in the current platform table at each call and keeps no copy here.
std::string PlatformServices::OpenerProgram() { return Platform::App::PlatformPrograms::Current().Opener; }

}  // namespace Halyard::Mac::Streamer
