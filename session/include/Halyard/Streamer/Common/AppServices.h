#pragma once
// The static service registry. Start-up fills every slot once on the main thread before any reader
// exists; afterwards readers on any thread take no lock. An unset slot reads null.
#include <memory>

#include <Halyard/Core/IScheduler.h>
#include <Halyard/Streamer/Common/Helpers/IAppearanceHelper.h>
#include <Halyard/Streamer/Common/Helpers/IAudioHelper.h>
#include <Halyard/Streamer/Common/Helpers/IKeyboardInjector.h>
#include <Halyard/Streamer/Common/Helpers/IMessageBoxHelper.h>
#include <Halyard/Streamer/Common/Helpers/IMicrophoneHelper.h>
#include <Halyard/Streamer/Common/Helpers/IMouseInjector.h>
#include <Halyard/Streamer/Common/Helpers/IPermissionSeeker.h>
#include <Halyard/Streamer/Common/Helpers/IProtectedDataHelper.h>
#include <Halyard/Streamer/Common/Helpers/ISecurityHelper.h>
#include <Halyard/Streamer/Common/Helpers/ISystemCaptureHelper.h>
#include <Halyard/Streamer/Common/Helpers/ISystemHelper.h>
#include <Halyard/Streamer/Common/Helpers/IUninstallHelper.h>
#include <Halyard/Streamer/Common/Helpers/IUpdateHelper.h>
#include <Halyard/Streamer/Common/Helpers/IVideoHelper.h>
#include <Halyard/Streamer/Common/Helpers/IVideoStreamer.h>
#include <Halyard/Streamer/Common/Helpers/SharedTypes.h>
#include <Halyard/Streamer/Common/Logger.h>

namespace Halyard::Streamer::Common {

class AppServices {
public:
    AppServices() = delete;

    static LoggerPtr MainLogger;
    static Core::SchedulerPtr MainThreadScheduler;
    static Core::SchedulerPtr NetworkThreadScheduler;
    static std::shared_ptr<Helpers::ISecurityHelper> SecurityHelper;
    static std::shared_ptr<Helpers::IVideoHelper> VideoHelper;
    static std::shared_ptr<Helpers::IAudioHelper> AudioHelper;
    static std::shared_ptr<Helpers::IMessageBoxHelper> MessageBoxHelper;
    static std::shared_ptr<Helpers::ISystemCaptureHelper> ScreenCaptureHelper;
    static std::shared_ptr<Helpers::IProtectedDataHelper> ProtectedDataHelper;
    static std::shared_ptr<Helpers::IKeyboardInjector> KeyboardInjector;
    static std::shared_ptr<Helpers::IMouseInjector> MouseInjector;
    // The codec used when the PreferredCodec setting is VideoCodec::Automatic; H264 until start-up
    // finds HEVC among the hardware codecs.
    static Helpers::VideoCodec PreferredCodec;
    static std::shared_ptr<Helpers::ISystemHelper> System;
    static std::shared_ptr<Helpers::INetworkInfoHelper> NetworkInfo;
    static std::shared_ptr<Helpers::IAppearanceHelper> Appearance;
    static std::shared_ptr<Helpers::IPermissionSeeker> PermissionSeeker;
    static std::shared_ptr<Helpers::IUpdateHelper> UpdateHelper;
    static std::shared_ptr<Helpers::IUninstallHelper> UninstallHelper;
    static std::shared_ptr<Helpers::IMicrophoneHelper> MicrophoneHelper;
    static std::shared_ptr<Helpers::IVideoStreamer> VideoStreamer;

    // Empties every slot and restores the defaults (tests and orderly shut-down).
    static void Reset();
};

}  // namespace Halyard::Streamer::Common
