// A headset on the command line: connects the four channels (local route, optionally after
// discovery, or through the rendezvous server), sends an input record every 10 ms and prints what
// arrives once a second until interrupted.
//   halyard-headset-channels --local ADDRESS --ports M,D,V,A --key HEX --iv HEX [--plain] [--own-ports M,D,V,A]
//   halyard-headset-channels --discover ACCOUNT --local ADDRESS --discovery-port P --ports M,D,V,A [--own-ports ...]
//   halyard-headset-channels --server HOST --server-ports M,D,V,A --id HEX --key HEX --iv HEX [--own-ports ...]
#include <Halyard/Networking/ComputerDiscoveryClient.h>
#include <Halyard/Networking/MessageType.h>
#include <Halyard/Networking/NetMessage.h>
#include <Halyard/Testing/Headset/HeadsetDiscovery.h>
#include <Halyard/Testing/Headset/HeadsetSession.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <sstream>
#include <thread>

using namespace Halyard;
using namespace Halyard::Networking;
using namespace Halyard::Testing::Headset;

namespace {
// The signal handlers may do little more than set a flag of this type. The main loop and both
// reader threads poll it, and main sets it itself when the connection ends.
volatile std::sig_atomic_t g_stop = 0;

// Turns two digits into one byte, so "0aff" gives 0x0a, 0xff. An empty text gives no bytes, which
// for the key means that no AES provider is made.
std::vector<uint8_t> FromHex(const std::string& text) {
    if (text.size() % 2 != 0) throw std::invalid_argument("odd hex length");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Fills the array in the order messaging, data, video, audio, the order HeadsetSession indexes it
// by. "1,2,3" throws at the fourth item.
ChannelPorts Ports(const std::string& text) {
    ChannelPorts ports{};
    std::stringstream stream(text);
    std::string item;
    for (int& port : ports) {
        if (!std::getline(stream, item, ',')) throw std::invalid_argument("four ports expected");
        port = std::stoi(item);
    }
    return ports;
}
}  // namespace

// Returns 0 after an interrupt or a lost connection, and 2 when an exception such as a bad
// argument, a failed discovery or a failed connection gets here.
int main(int argc, char** argv) {
    try {
        std::string local, server, account;
        ChannelPorts ports{}, serverPorts{}, ownPorts{48810, 48820, 48830, 48840};
        std::vector<uint8_t> key, iv, id;
        int discoveryPort = ComputerDiscoveryClient::DefaultPort;
        bool encrypt = true;
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            // Advances the loop's own index, so the value is not taken for the next option.
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument("missing value for " + arg);
                return argv[++i];
            };
            if (arg == "--local") local = next();
            else if (arg == "--server") server = next();
            else if (arg == "--discover") account = next();
            else if (arg == "--discovery-port") discoveryPort = std::stoi(next());
            else if (arg == "--ports") ports = Ports(next());
            else if (arg == "--server-ports") serverPorts = Ports(next());
            else if (arg == "--own-ports") ownPorts = Ports(next());
            else if (arg == "--key") key = FromHex(next());
            else if (arg == "--iv") iv = FromHex(next());
            else if (arg == "--id") id = FromHex(next());
            else if (arg == "--plain") encrypt = false;
            else throw std::invalid_argument("unknown argument " + arg);
        }
        HeadsetSession headset(ownPorts);
        if (!account.empty()) {
            HeadsetDiscovery discovery(ComputerDiscoveryClient::BuiltInDiscoveryKey(),
                                       ComputerDiscoveryClient::BuiltInDiscoveryIV());
            // Discovery also goes to the --local address, so --discover needs both options.
            IPEndPoint listener{IPAddress::Parse(local), discoveryPort};
            auto computer = discovery.Discover(listener, account, 3000);
            if (!computer) throw std::runtime_error("no computer answered for that account");
            std::cout << "found " << computer->Name.value_or("?") << std::endl;
            // The discovered record replaces whatever --key, --iv and --plain set, wherever they
            // stood on the command line.
            key = computer->Key;
            iv = computer->IV;
            encrypt = computer->EncryptLocalTraffic;
            // The 0 is a platform value, not an absent one: the optional is filled and the
            // datagram ends with one zero byte. It is sent before the connection attempts below.
            HeadsetDiscovery::SendConnectionRequest(listener, computer->ConnectionID, 0);
        }
        // Without a key the provider stays null, and the connect calls receive it that way.
        auto aes = key.empty() ? nullptr : std::make_shared<Interfaces::AesCryptoProvider>(key, iv);
        // A server takes precedence over a local address. Get blocks until the combined task of
        // all four channels finishes.
        if (!server.empty()) headset.ConnectThroughServerAsync(server, serverPorts, id, aes).Get();
        else headset.ConnectLocalAsync(IPAddress::Parse(local), ports, aes, encrypt).Get();
        std::cout << "connected" << std::endl;
        // Installed only now, so an interrupt during discovery or connecting still ends the
        // process at once.
        std::signal(SIGINT, [](int) { g_stop = 1; });
        std::signal(SIGTERM, [](int) { g_stop = 1; });

        // Atomic because the reader threads and the message handler add to them while the loop
        // below prints.
        std::atomic<uint64_t> frames{0}, frameBytes{0}, audioBytes{0}, messages{0};
        auto sub = headset.Messaging().Message.Subscribe([&](NetMessagingClient&, NetMessage&) { ++messages; });
        // Read here, before the threads start; this program reads nothing further from the data
        // channel.
        std::cout << "probe of " << headset.ReadBitrateProbe().size() << " bytes" << std::endl;
        std::thread video([&] {
            try {
                // Kept outside the loop so that its header storage is reused. Format packets are
                // read but not counted, and frameBytes leaves out the frame headers.
                VideoPacket packet;
                while (!g_stop) {
                    headset.ReadVideo(packet);
                    if (packet.Type == VideoPacketType::Frame) {
                        ++frames;
                        frameBytes += packet.Data.size();
                    }
                }
            } catch (const std::exception& e) {
                std::cerr << "video: " << e.what() << std::endl;
            }
        });
        std::thread audio([&] {
            try {
                while (!g_stop) audioBytes += headset.ReadAudio().size();
            } catch (const std::exception& e) {
                std::cerr << "audio: " << e.what() << std::endl;
            }
        });
        // The input record is all zeros and goes out unchanged on every tick.
        std::array<uint8_t, 296> record{};
        for (int tick = 0; !g_stop && headset.AllConnected(); ++tick) {
            headset.SendFrameData(record);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // True at ticks 99, 199 and so on: after each hundred records, with 10 ms of sleep
            // apiece, about a second has passed.
            if (tick % 100 == 99)
                std::cout << frames << " frames (" << frameBytes << " bytes), " << audioBytes << " audio bytes, "
                          << messages << " messages" << std::endl;
        }
        // The order matters. The flag stops the threads from starting another read, and
        // disconnecting comes before the joins because a thread waiting in a read does not look at
        // the flag; joining first could wait forever on a silent channel.
        g_stop = 1;
        headset.Disconnect();
        video.join();
        audio.join();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "halyard-headset-channels: " << e.what() << std::endl;
        return 2;
    }
}
