// The media records first: they name ::Kestrel::VR unqualified, which the shared records' Halyard::Kestrel
// namespace would hide (name lookup of Kestrel).
#include <Halyard/Core/UnhandledError.h>
#include <Halyard/Interfaces/IComputerRegistry.h>
#include <Halyard/Networking/FrameMetadata.h>
#include <Halyard/Networking/FrameMetadataV2.h>
#include <Halyard/Services/ComputerRegistryClient.h>
#include <Halyard/Services/HttpBinding.h>
#include <Halyard/Streamer/Common/AppServices.h>
#include <Halyard/Streamer/Common/Managers/DiscoveryManager.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>
#include <Halyard/Testing/Registry/RegistryEmulator.h>
#include <Halyard/Testing/Rendezvous/RendezvousServer.h>
#include <Halyard/Testing/SessionHost/SessionHost.h>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "LeakCheckedExit.h"

namespace Halyard::Testing::SessionHost {

namespace detail {
// Two definitions exist, one that installs the services and one that throws; the build links one
// of them. The signature here must match both.
void UseLinuxPlatformServices(bool input);
}

using namespace Streamer::Common;

namespace {

// The registry as the streamer sees it, plus what the real service does behind the scenes: the
// rendezvous server learns each issued registration.
class RelayingRegistry final : public Interfaces::IComputerRegistry {
public:
    // The channel factory is made once and kept, while each call below opens and closes a channel
    // of its own.
    RelayingRegistry(std::string address, std::string caFile, std::shared_ptr<Rendezvous::RendezvousServer> rendezvous)
        : _rendezvous(std::move(rendezvous)) {
        Services::HttpBinding binding = Services::HttpBinding::Default();
        binding.CaFile = std::move(caFile);
        _factory = Services::CreateChannelFactory<Interfaces::IComputerRegistry>(binding, address);
    }
    std::shared_ptr<Interfaces::RegistrationToken> Register(const std::vector<Interfaces::PlatformAccessToken>& tokens,
                                                            const std::string& computerId, const std::string& name,
                                                            const std::string& description, Interfaces::OS os,
                                                            const Interfaces::Version& version,
                                                            const std::vector<Interfaces::NetworkAdapter>& adapters,
                                                            bool allowRemote, bool flag) override {
        auto channel = _factory->CreateChannel();
        if (!channel) return nullptr;
        auto token = channel->Register(tokens, computerId, name, description, os, version, adapters, allowRemote, flag);
        channel->Close();
        // The rendezvous server gets the key before the token is returned, so the streamer cannot
        // connect with an identifier that is still unknown there. _rendezvous is null when the
        // host runs without that server, and a null token has nothing to pass on.
        if (token && _rendezvous) _rendezvous->AddRegistration(token->ConnectionID, token->CryptoProvider());
        return token;
    }
    void Unregister(const std::vector<uint8_t>& connectionId) override {
        auto channel = _factory->CreateChannel();
        if (!channel) return;
        channel->Unregister(connectionId);
        channel->Close();
    }

private:
    std::shared_ptr<Services::IChannelFactory<Interfaces::IComputerRegistry>> _factory;
    std::shared_ptr<Rendezvous::RendezvousServer> _rendezvous;
};

// A registry nobody answers: every call fails as a refused connection would.
class UnreachableRegistry final : public Interfaces::IComputerRegistry {
public:
    std::shared_ptr<Interfaces::RegistrationToken> Register(const std::vector<Interfaces::PlatformAccessToken>&,
                                                            const std::string&, const std::string&, const std::string&,
                                                            Interfaces::OS, const Interfaces::Version&,
                                                            const std::vector<Interfaces::NetworkAdapter>&, bool,
                                                            bool) override {
        throw std::runtime_error("the registry service is unreachable");
    }
    void Unregister(const std::vector<uint8_t>&) override {
        throw std::runtime_error("the registry service is unreachable");
    }
};

}  // namespace

// Builds the fakes without publishing them, so a test can adjust them between construction and
// Start, which puts them into AppServices.
SessionHost::SessionHost(SessionHostOptions options) : _options(std::move(options)) {
    Log = Fakes::CallLog::Make();
    System = std::make_shared<Fakes::FakeSystemHelper>(Log);
    Video = std::make_shared<Fakes::FakeVideoHelper>(Log);
    Audio = std::make_shared<Fakes::FakeAudioHelper>(Log);
    Microphone = std::make_shared<Fakes::FakeMicrophoneHelper>(Log);
    Capture = std::make_shared<Fakes::FakeSystemCaptureHelper>(Log, _options.Capture);
    // The two injectors get logs of their own, so input events do not show up in Log or in its
    // order of calls.
    Keyboard = std::make_shared<Fakes::FakeKeyboardInjector>(Fakes::CallLog::Make());
    Keyboard->RecordEmpty = false;
    Mouse = std::make_shared<Fakes::FakeMouseInjector>(Fakes::CallLog::Make());
    ProtectedData = std::make_shared<Fakes::FakeProtectedDataHelper>();
    Security = std::make_shared<Fakes::FakeSecurityHelper>();
    NetworkInfo = std::make_shared<Fakes::FakeNetworkInfoHelper>();
    // Made here so a test can script its replies before the first registration.
    if (_options.StartRegistry) _registry = std::make_unique<Registry::RegistryEmulator>();
}

// Stops the servers before the folder goes. The rendezvous object itself may live on, as
// RelayingRegistry shares it; the registry emulator is destroyed with the host, which is fine for
// RelayingRegistry since it was given only the address and the CA path.
SessionHost::~SessionHost() {
    if (_rendezvous) _rendezvous->Stop();
    if (_registry) _registry->Stop();
    if (_ownsFolder) {
        // The error_code overload reports failure without throwing for file system errors, which
        // must not leave a destructor. A folder the caller passed in is kept.
        std::error_code ec;
        std::filesystem::remove_all(_folder, ec);
    }
}

void SessionHost::Start() {
    auto sink = _options.LogToConsole ? spdlog::stdout_color_mt("halyard") : spdlog::default_logger();
    if (_options.LogToConsole) sink->set_level(spdlog::level::debug);
    AppServices::MainLogger = std::make_shared<Logger>(sink);
    AppServices::System = System;
    AppServices::SecurityHelper = Security;
    AppServices::VideoHelper = Video;
    AppServices::AudioHelper = Audio;
    AppServices::ProtectedDataHelper = ProtectedData;
    AppServices::MessageBoxHelper = std::make_shared<Fakes::FakeMessageBoxHelper>(Log);
    AppServices::ScreenCaptureHelper = Capture;
    AppServices::KeyboardInjector = Keyboard;
    AppServices::MouseInjector = Mouse;
    AppServices::NetworkInfo = NetworkInfo;
    AppServices::MicrophoneHelper = Microphone;
    if (_options.RealPlatform) detail::UseLinuxPlatformServices(_options.RealInput);

    _folder = _options.SettingsFolder;
    if (_folder.empty()) {
        _folder = std::filesystem::temp_directory_path() / ("halyard-session-host-" + std::to_string(::getpid()));
        _ownsFolder = true;
    }
    Settings::StreamerSettings::SetSettingsFolder(_folder);

    auto connection = _options.Connection;
    if (_options.StartRendezvous) {
        Rendezvous::RendezvousOptions r;
        r.BasePorts = {connection.ServerMessagingPort, connection.ServerDataPort, connection.ServerVideoPort,
                       connection.ServerAudioPort};
        _rendezvous = std::make_shared<Rendezvous::RendezvousServer>(r);
        _rendezvous->Start();
        if (connection.ServerHost.empty()) connection.ServerHost = "127.0.0.1";
    }
    if (_options.StartRegistry) {
        _registry->Start();
        connection.Registry =
            std::make_shared<RelayingRegistry>(_registry->Address(), _registry->CaFilePath(), _rendezvous);
    } else if (!connection.Registry) {
        connection.Registry = std::make_shared<UnreachableRegistry>();
    }
    Managers::ConnectionManager::Configure(connection);
    Managers::StreamerManager::Configure(_options.Streamer);
    Managers::DiscoveryManager::SetPort(_options.DiscoveryPort);

    auto& settings = Settings::StreamerSettings::Default();
    settings.AllowRemoteConnections.Set(_options.AllowRemoteConnections);
    settings.AutoAdjustBitrate.Set(_options.AutoAdjustBitrate);
    settings.StreamAudio.Set(_options.StreamAudio);
    if (!_options.Account.empty()) settings.OculusID.Set(_options.Account);
    Managers::StreamerManager::Initialize();
}

void EndProcessOnUnhandledFailure() {
    Core::SetUnhandledErrorHandler([](std::exception_ptr error) {
        std::string text = "a failure that is not a std::exception";
        try {
            if (error) std::rethrow_exception(error);
            text = "a failure without an exception";
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
        }
        std::fprintf(stderr, "unhandled failure in background work: %s\n", text.c_str());
        EndProcess(UnhandledFailureStatus);
    });
}

void EndProcess(int status) { HalyardLeakCheckedExit(status); }

}  // namespace Halyard::Testing::SessionHost
