// Runs the registry emulator until interrupted, so a whole session can be tried by hand:
// prints the address and the CA file to give the streamer, then logs each call.
#include <Halyard/Testing/Registry/RegistryEmulator.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

using namespace Halyard::Testing::Registry;

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }
}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << "usage: " << argv[0] << "\n  Serves the registry web service on an ephemeral loopback port.\n";
            return 0;
        }
        std::cerr << "unknown argument: " << argv[i] << "\n";
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        RegistryEmulator emulator;
        emulator.Start();
        std::cout << "address " << emulator.Address() << "\nca-file " << emulator.CaFilePath() << std::endl;
        std::size_t seen = 0;
        while (!stopRequested) {
            emulator.WaitForCalls(seen + 1, std::chrono::milliseconds(200));
            auto calls = emulator.Calls();
            for (; seen < calls.size(); ++seen) std::cout << "call " << calls[seen].Operation << std::endl;
        }
        emulator.Stop();
    } catch (const std::exception& e) {
        std::cerr << "registry emulator failed: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
