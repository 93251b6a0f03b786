#pragma once
// A headless streamer: fills AppServices (recording fakes for the platform services that have no
// Linux implementation here), runs the registry and rendezvous emulators beside it, stores an
// account and starts StreamerManager. Tests and the command-line host share it.
#include <filesystem>
#include <memory>
#include <string>

#include <Halyard/Streamer/Common/Managers/ConnectionManager.h>
#include <Halyard/Streamer/Common/Managers/StreamerManager.h>
#include <Halyard/Testing/Fakes/CallLog.h>
#include <Halyard/Testing/Fakes/FakeCapture.h>
#include <Halyard/Testing/Fakes/FakeInjectors.h>
#include <Halyard/Testing/Fakes/FakeNetworkInfoHelper.h>
#include <Halyard/Testing/Fakes/FakeServices.h>
#include <Halyard/Testing/Fakes/FakeSystemHelper.h>
#include <Halyard/Testing/Fakes/FakeVideoHelper.h>

namespace Halyard::Testing::Registry {
class RegistryEmulator;
}
namespace Halyard::Testing::Rendezvous {
class RendezvousServer;
}

namespace Halyard::Testing::SessionHost {

struct SessionHostOptions {
    std::string Account;
    std::filesystem::path SettingsFolder;  // empty: a fresh temporary folder
    bool StartRegistry = true;             // false: the registry is unreachable
    bool StartRendezvous = true;
    bool AllowRemoteConnections = true;
    bool AutoAdjustBitrate = true;
    bool StreamAudio = true;
    Fakes::FakeCaptureOptions Capture{};
    Streamer::Common::Managers::ConnectionManagerOptions Connection{};
    Streamer::Common::Managers::StreamerManagerOptions Streamer{};
    int DiscoveryPort = 38850;
    bool LogToConsole = false;
    // Use the Linux platform services where they exist: screen capture and encoding, displays
    // (needs DISPLAY), audio devices and microphone playback (needs the audio server), and, with
    // RealInput, injected input. The fakes stay for the rest.
    bool RealPlatform = false;
    bool RealInput = false;
};

// For a program that runs the host (the command-line host, the netlab streamer): a failure that
// escapes background work ends the real program, so here it is printed and ends the process with
// UnhandledFailureStatus.
inline constexpr int UnhandledFailureStatus = 70;
void EndProcessOnUnhandledFailure();
// Ends such a program: the session's managers live for the process, so no static destructors run,
// but the leak check of a sanitizer build does, and a leak turns a status of 0 into 1.
[[noreturn]] void EndProcess(int status);

// Once per process (the session's managers are static). The managers keep running after the host
// is gone (they cannot be stopped), so whatever it hands them stays valid: the services are shared,
// and the emulators are only stopped, which makes late calls fail as an unreachable service would.
class SessionHost {
public:
    explicit SessionHost(SessionHostOptions options);
    ~SessionHost();

    // Fills AppServices, stores the account and runs StreamerManager::Initialize.
    void Start();

    Fakes::CallLogPtr Log;  // one log across every fake, so orders across services show
    std::shared_ptr<Fakes::FakeSystemHelper> System;
    std::shared_ptr<Fakes::FakeVideoHelper> Video;
    std::shared_ptr<Fakes::FakeAudioHelper> Audio;
    std::shared_ptr<Fakes::FakeMicrophoneHelper> Microphone;
    std::shared_ptr<Fakes::FakeSystemCaptureHelper> Capture;
    std::shared_ptr<Fakes::FakeKeyboardInjector> Keyboard;
    std::shared_ptr<Fakes::FakeMouseInjector> Mouse;
    std::shared_ptr<Fakes::FakeProtectedDataHelper> ProtectedData;
    std::shared_ptr<Fakes::FakeSecurityHelper> Security;
    std::shared_ptr<Fakes::FakeNetworkInfoHelper> NetworkInfo;

    Registry::RegistryEmulator* RegistryService() { return _registry.get(); }
    Rendezvous::RendezvousServer* RendezvousService() { return _rendezvous.get(); }
    const SessionHostOptions& Options() const { return _options; }

private:
    SessionHostOptions _options;
    std::unique_ptr<Registry::RegistryEmulator> _registry;
    // Shared with the registry the managers call, which may register again after the host is gone.
    std::shared_ptr<Rendezvous::RendezvousServer> _rendezvous;
    std::filesystem::path _folder;
    bool _ownsFolder = false;
};

}  // namespace Halyard::Testing::SessionHost
