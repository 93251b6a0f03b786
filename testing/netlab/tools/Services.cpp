// halyard-netlab-services: the internet side of a test network, on one host: the registry web
// service and the rendezvous server, both on the given address. As the real services do, the
// rendezvous server learns every registration the registry issues. The tokens are also written to
// a file, one line each, for the emulated headset (which would otherwise ask the service for them).
//
//   halyard-netlab-services --bind ADDRESS --folder DIR
//
// Writes DIR/registry-address, DIR/ca.pem and appends "ID KEY IV" (hex) to DIR/tokens. SIGUSR1
// stops the rendezvous server (the registry stays); SIGTERM or SIGINT ends the program.
#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Networking/IPAddress.h>
#include <Halyard/Testing/Registry/RegistryEmulator.h>
#include <Halyard/Testing/Rendezvous/RendezvousServer.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "NetlabLog.h"

using namespace Halyard::Testing;
namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_stopRendezvous = 0;
void OnStop(int) { g_stop = 1; }
void OnStopRendezvous(int) { g_stopRendezvous = 1; }

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (auto b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

void WriteFile(const fs::path& path, const std::string& text) {
    // Written beside and renamed, so a reader never sees half a file.
    auto temporary = path.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + temporary);
    }
    fs::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
    std::string bind;
    fs::path folder;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--bind" && i + 1 < argc) bind = argv[++i];
        else if (a == "--folder" && i + 1 < argc) folder = argv[++i];
        else {
            std::cerr << "usage: halyard-netlab-services --bind ADDRESS --folder DIR" << std::endl;
            return 2;
        }
    }
    if (bind.empty() || folder.empty()) {
        std::cerr << "usage: halyard-netlab-services --bind ADDRESS --folder DIR" << std::endl;
        return 2;
    }
    std::signal(SIGINT, OnStop);
    std::signal(SIGTERM, OnStop);
    std::signal(SIGUSR1, OnStopRendezvous);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Rendezvous::RendezvousOptions options;
        options.BindAddress = Halyard::Networking::IPAddress::Parse(bind);
        auto rendezvous = std::make_shared<Rendezvous::RendezvousServer>(options);
        Registry::RegistryEmulator registry(bind);
        std::mutex tokensMutex;
        auto tokensPath = folder / "tokens";
        registry.OnTokenIssued([&](const Registry::IssuedToken& token) {
            rendezvous->AddRegistration(token.ConnectionID,
                                        std::make_shared<Halyard::Interfaces::AesCryptoProvider>(token.Key, token.IV));
            std::lock_guard lock(tokensMutex);
            std::ofstream out(tokensPath, std::ios::app);
            out << Hex(token.ConnectionID) << ' ' << Hex(token.Key) << ' ' << Hex(token.IV) << std::endl;
        });
        rendezvous->Start();
        registry.Start();
        fs::copy_file(registry.CaFilePath(), folder / "ca.pem", fs::copy_options::overwrite_existing);
        WriteFile(folder / "registry-address", registry.Address() + "\n");
        Netlab::Log("services ready: registry " + registry.Address() + ", rendezvous on " + bind);

        size_t calls = 0, pairings = 0;
        bool rendezvousRunning = true;
        while (!g_stop) {
            registry.WaitForCalls(calls + 1, std::chrono::milliseconds(50));
            auto recorded = registry.Calls();
            for (; calls < recorded.size(); ++calls) Netlab::Log("registry call " + recorded[calls].Operation);
            auto made = rendezvous->Pairings();
            for (; pairings < made.size(); ++pairings)
                Netlab::Log("pairing channel " + std::to_string(static_cast<int>(made[pairings].Channel)) + " port " +
                            std::to_string(made[pairings].Port) + ": " + made[pairings].First.ToString() + " and " +
                            made[pairings].Second.ToString());
            if (g_stopRendezvous && rendezvousRunning) {
                rendezvous->Stop();
                rendezvousRunning = false;
                Netlab::Log("rendezvous server stopped");
            }
        }
        rendezvous->Stop();
        registry.Stop();
        Netlab::Log("services stopped");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "netlab services failed: " << e.what() << std::endl;
        return 1;
    }
}
