// The Linux platform services that exist, in place of the fakes.
#include <Halyard/Mac/Streamer/AudioHelper.h>
#include <Halyard/Mac/Streamer/KeyboardInjectionManager.h>
#include <Halyard/Mac/Streamer/MacMicrophoneHelper.h>
#include <Halyard/Mac/Streamer/MouseInjectionManager.h>
#include <Halyard/Mac/Streamer/SystemCapture.h>
#include <Halyard/Mac/Streamer/VideoHelper.h>
#include <Halyard/Streamer/Common/AppServices.h>

#include <cstdlib>

namespace Halyard::Testing::SessionHost::detail {

using Streamer::Common::AppServices;

void UseLinuxPlatformServices(bool input) {
    if (std::getenv("DISPLAY")) {
        AppServices::ScreenCaptureHelper = std::make_shared<Mac::Streamer::SystemCapture>();
        AppServices::VideoHelper = std::make_shared<Mac::Streamer::VideoHelper>();
        // As the program's start-up does: the codecs are listed (and a missing encoder measurement
        // made) now, not inside the first session, whose connection would wait for it.
        AppServices::VideoHelper->GetSupportedHardwareVideoCodecs();
        if (input) {
            AppServices::KeyboardInjector = std::make_shared<Mac::Streamer::KeyboardInjectionManager>();
            AppServices::MouseInjector = std::make_shared<Mac::Streamer::MouseInjectionManager>();
        }
    }
    if (std::getenv("PULSE_SERVER")) {
        AppServices::AudioHelper = std::make_shared<Mac::Streamer::AudioHelper>();
        AppServices::MicrophoneHelper = std::make_shared<Mac::Streamer::MacMicrophoneHelper>();
    }
}

}  // namespace Halyard::Testing::SessionHost::detail
