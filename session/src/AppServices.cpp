/*
 * Holds the process-wide slots through which the streamer reaches its logger, schedulers, platform
 * helpers, input injectors and default codec. The pointers start empty and are filled by code
 * elsewhere, so a reader must either test a slot, as the connection status handler does with
 * System, or rely on it being set beforehand, as the registration does. Nothing here locks, so
 * slots must not be filled or reset while other threads read them.
 */
#include <Halyard/Streamer/Common/AppServices.h>

namespace Halyard::Streamer::Common {

namespace {
constexpr auto DefaultPreferredCodec = static_cast<Helpers::VideoCodec>(1);  // H264
}

LoggerPtr AppServices::MainLogger;
Core::SchedulerPtr AppServices::MainThreadScheduler;
Core::SchedulerPtr AppServices::NetworkThreadScheduler;
std::shared_ptr<Helpers::ISecurityHelper> AppServices::SecurityHelper;
std::shared_ptr<Helpers::IVideoHelper> AppServices::VideoHelper;
std::shared_ptr<Helpers::IAudioHelper> AppServices::AudioHelper;
std::shared_ptr<Helpers::IMessageBoxHelper> AppServices::MessageBoxHelper;
std::shared_ptr<Helpers::ISystemCaptureHelper> AppServices::ScreenCaptureHelper;
std::shared_ptr<Helpers::IProtectedDataHelper> AppServices::ProtectedDataHelper;
std::shared_ptr<Helpers::IKeyboardInjector> AppServices::KeyboardInjector;
std::shared_ptr<Helpers::IMouseInjector> AppServices::MouseInjector;
Helpers::VideoCodec AppServices::PreferredCodec = DefaultPreferredCodec;
std::shared_ptr<Helpers::ISystemHelper> AppServices::System;
std::shared_ptr<Helpers::INetworkInfoHelper> AppServices::NetworkInfo;
std::shared_ptr<Helpers::IAppearanceHelper> AppServices::Appearance;
std::shared_ptr<Helpers::IPermissionSeeker> AppServices::PermissionSeeker;
std::shared_ptr<Helpers::IUpdateHelper> AppServices::UpdateHelper;
std::shared_ptr<Helpers::IUninstallHelper> AppServices::UninstallHelper;
std::shared_ptr<Helpers::IMicrophoneHelper> AppServices::MicrophoneHelper;
std::shared_ptr<Helpers::IVideoStreamer> AppServices::VideoStreamer;

// Drops only this class's share of each object; one that somebody else still holds lives on.
void AppServices::Reset() {
    MainLogger.reset();
    MainThreadScheduler.reset();
    NetworkThreadScheduler.reset();
    SecurityHelper.reset();
    VideoHelper.reset();
    AudioHelper.reset();
    MessageBoxHelper.reset();
    ScreenCaptureHelper.reset();
    ProtectedDataHelper.reset();
    KeyboardInjector.reset();
    MouseInjector.reset();
    // The codec has no empty state, so it returns to the constant it started from.
    PreferredCodec = DefaultPreferredCodec;
    System.reset();
    NetworkInfo.reset();
    Appearance.reset();
    PermissionSeeker.reset();
    UpdateHelper.reset();
    UninstallHelper.reset();
    MicrophoneHelper.reset();
    VideoStreamer.reset();
}

}  // namespace Halyard::Streamer::Common
