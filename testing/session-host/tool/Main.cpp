// halyard-session-host: a headless streamer for running a session by hand.
//
//   halyard-session-host --account ID [--seconds N] [--no-registry] [--no-remote] [--frame-bytes N]
//
// Starts the registry and rendezvous emulators on loopback, stores the account, runs the session
// and prints what happens (icon, capture sessions, audio devices) until it is stopped.
// The media records first (name lookup of Kestrel, see the session library).
#include <Halyard/Networking/FrameMetadataV2.h>
#include <Halyard/Streamer/Common/Settings/DynamicSettings.h>
#include <Halyard/Testing/SessionHost/SessionHost.h>

#include <csignal>
#include <iostream>
#include <thread>

using namespace Halyard::Testing::SessionHost;

namespace {
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }
}  // namespace

int main(int argc, char** argv) {
    SessionHostOptions options;
    options.LogToConsole = true;
    int seconds = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "missing value after " << a << std::endl;
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--account") options.Account = next();
        else if (a == "--seconds") seconds = std::stoi(next());
        else if (a == "--no-registry") options.StartRegistry = false;
        else if (a == "--no-remote") options.AllowRemoteConnections = false;
        else if (a == "--frame-bytes") options.Capture.FrameBytes = std::stoi(next());
        else if (a == "--quiet") options.LogToConsole = false;
        else if (a == "--real") options.RealPlatform = true;
        else if (a == "--real-input") options.RealPlatform = options.RealInput = true;
        else {
            std::cerr << "usage: halyard-session-host --account ID [--seconds N] [--no-registry] [--no-remote]"
                         " [--frame-bytes N] [--quiet] [--real] [--real-input]"
                      << std::endl;
            return 2;
        }
    }
    if (options.Account.empty()) {
        std::cerr << "an account identifier is needed (--account)" << std::endl;
        return 2;
    }
    EndProcessOnUnhandledFailure();
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    try {
        SessionHost host(options);
        host.Start();
        std::cout << "session host running; waiting for a headset" << std::endl;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        size_t shown = 0;
        while (!g_stop && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
            auto calls = host.Log->Calls();
            for (; shown < calls.size(); ++shown) std::cout << "  " << calls[shown] << std::endl;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::cout << "session host stopping" << std::endl;
        EndProcess(0);
    } catch (const std::exception& e) {
        std::cerr << "session host failed: " << e.what() << std::endl;
        return 1;
    }
}
