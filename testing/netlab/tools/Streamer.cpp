// halyard-netlab-streamer: the streamer under test on a test network. The session runs as in the
// program (the session's managers, the channel clients, discovery), with the Linux capture, audio
// and input services when asked; the registry web service and the rendezvous server are those of
// the network (halyard-netlab-services), reached over it.
//
//   halyard-netlab-streamer --account ID --registry URL --ca FILE --server-host ADDRESS
//                           [--real] [--real-input] [--send-timeout-ms N] [--peer-timeout-ms N]
//                           [--frame-bytes N]
//
// Prints, with the monotonic time, every successful registration ("registered") and every call
// the session makes on the recorded services (icon changes, capture sessions, audio devices).
#include <Halyard/Interfaces/IComputerRegistry.h>
#include <Halyard/Networking/FrameMetadataV2.h>
#include <Halyard/Services/ComputerRegistryClient.h>
#include <Halyard/Services/HttpBinding.h>
#include <Halyard/Streamer/Common/Settings/StreamerSettings.h>
#include <Halyard/Testing/SessionHost/SessionHost.h>

#include <csignal>
#include <iostream>
#include <thread>

#include "NetlabLog.h"

using namespace Halyard;
using namespace Halyard::Testing;

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

// The registry web service over HTTPS, one channel per call, logging what it hands out.
class LoggingRegistry final : public Interfaces::IComputerRegistry {
public:
    LoggingRegistry(const std::string& address, const std::string& caFile) {
        Services::HttpBinding binding = Services::HttpBinding::Default();
        binding.CaFile = caFile;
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
        try {
            auto token =
                channel->Register(tokens, computerId, name, description, os, version, adapters, allowRemote, flag);
            channel->Close();
            Netlab::Log(token ? "registered" : "registration gave no token");
            return token;
        } catch (const std::exception& e) {
            Netlab::Log(std::string("registration failed: ") + e.what());
            throw;
        }
    }
    void Unregister(const std::vector<uint8_t>& connectionId) override {
        auto channel = _factory->CreateChannel();
        if (!channel) return;
        channel->Unregister(connectionId);
        channel->Close();
        Netlab::Log("unregistered");
    }

private:
    std::shared_ptr<Services::IChannelFactory<Interfaces::IComputerRegistry>> _factory;
};

void Usage() {
    std::cerr << "usage: halyard-netlab-streamer --account ID --registry URL --ca FILE --server-host ADDRESS\n"
                 "                               [--real] [--real-input] [--send-timeout-ms N] [--peer-timeout-ms N]\n"
                 "                               [--frame-bytes N]"
              << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    SessionHost::SessionHostOptions options;
    options.StartRegistry = false;
    options.StartRendezvous = false;
    std::string registry, caFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--account") options.Account = next();
        else if (a == "--registry") registry = next();
        else if (a == "--ca") caFile = next();
        else if (a == "--server-host") options.Connection.ServerHost = next();
        else if (a == "--real") options.RealPlatform = true;
        else if (a == "--real-input") options.RealPlatform = options.RealInput = true;
        else if (a == "--send-timeout-ms") options.Connection.Timings.SendTimeoutMs = std::stoi(next());
        else if (a == "--peer-timeout-ms") options.Connection.Timings.PeerAttemptTimeoutMs = std::stoi(next());
        else if (a == "--frame-bytes") options.Capture.FrameBytes = std::stoi(next());
        else {
            Usage();
            return 2;
        }
    }
    if (options.Account.empty() || registry.empty() || caFile.empty() || options.Connection.ServerHost.empty()) {
        Usage();
        return 2;
    }
    SessionHost::EndProcessOnUnhandledFailure();
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        options.Connection.Registry = std::make_shared<LoggingRegistry>(registry, caFile);
        SessionHost::SessionHost host(options);
        host.Start();
        Netlab::Log("streamer running");
        size_t shown = 0;
        while (!g_stop) {
            auto calls = host.Log->Calls();
            for (; shown < calls.size(); ++shown) {
                // The headset meets the streamer on the ports of the rotation it registered with.
                if (calls[shown] == "SetIcon(1)")
                    Netlab::Log(
                        "server rotation " +
                        std::to_string(Streamer::Common::Settings::StreamerSettings::Default().ServerRotation.Get()));
                Netlab::Log("call " + calls[shown]);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Netlab::Log("streamer stopping");
        SessionHost::EndProcess(0);
    } catch (const std::exception& e) {
        std::cerr << "netlab streamer failed: " << e.what() << std::endl;
        return 1;
    }
}
