// Runs the rendezvous stand-in until interrupted.
//   halyard-rendezvous [--bind ADDRESS] [--ports M,D,V,A] [--rotations 0,1,...]
//                      --registration ID_HEX:KEY_HEX:IV_HEX [--registration ...]
#include <Halyard/Testing/Rendezvous/RendezvousServer.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

using namespace Halyard::Testing::Rendezvous;

namespace {

std::vector<uint8_t> FromHex(const std::string& text) {
    if (text.size() % 2 != 0) throw std::invalid_argument("odd hex length");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// "0,2,5" gives 0, 2 and 5; an empty text gives an empty list. An item that does not start with a
// number makes std::stoi throw, which main reports before it exits with 2.
std::vector<int> Numbers(const std::string& text) {
    std::vector<int> numbers;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) numbers.push_back(std::stoi(item));
    return numbers;
}

// Written by the signal handlers and polled by the loop in main; volatile sig_atomic_t is a type a
// handler may portably write.
volatile std::sig_atomic_t g_stop = 0;

}  // namespace

int main(int argc, char** argv) {
    try {
        RendezvousOptions options;
        std::vector<std::tuple<std::vector<uint8_t>, std::vector<uint8_t>, std::vector<uint8_t>>> registrations;
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument("missing value for " + arg);
                return argv[++i];
            };
            if (arg == "--bind") {
                options.BindAddress = Halyard::Networking::IPAddress::Parse(next());
            } else if (arg == "--ports") {
                auto ports = Numbers(next());
                if (ports.size() != 4) throw std::invalid_argument("--ports needs four ports");
                std::copy(ports.begin(), ports.end(), options.BasePorts.begin());
            } else if (arg == "--rotations") {
                options.Rotations = Numbers(next());
            } else if (arg == "--registration") {
                auto value = next();
                auto first = value.find(':'), second = value.rfind(':');
                if (first == std::string::npos || first == second)
                    throw std::invalid_argument("--registration ID:KEY:IV");
                registrations.emplace_back(FromHex(value.substr(0, first)),
                                           FromHex(value.substr(first + 1, second - first - 1)),
                                           FromHex(value.substr(second + 1)));
            } else {
                throw std::invalid_argument("unknown argument " + arg);
            }
        }
        RendezvousServer server(options);
        for (auto& [id, key, iv] : registrations)
            server.AddRegistration(id, std::make_shared<Halyard::Interfaces::AesCryptoProvider>(key, iv));
        server.Start();
        std::signal(SIGINT, [](int) { g_stop = 1; });
        std::signal(SIGTERM, [](int) { g_stop = 1; });
        std::cout << "rendezvous listening; Ctrl-C stops" << std::endl;
        size_t reported = 0;
        while (!g_stop) {
            server.WaitForPairings(reported + 1, 200);
            auto pairings = server.Pairings();
            for (; reported < pairings.size(); ++reported)
                std::cout << "paired on port " << pairings[reported].Port << ": " << pairings[reported].First.ToString()
                          << " <-> " << pairings[reported].Second.ToString() << std::endl;
        }
        server.Stop();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "halyard-rendezvous: " << e.what() << std::endl;
        return 2;
    }
}
