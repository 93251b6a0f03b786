// halyard-headset: an emulated headset for running a session by hand.
//
//   halyard-headset --account ID [--host 127.0.0.1] [--seconds 5] [--v1] [--drop video]
//
// Discovers the streamer of the account on the local network, connects the four channels, sends
// its settings, answers the bandwidth probe, sends input records and microphone samples, and
// prints what it received.
#include <Halyard/Testing/HeadsetEmulator/HeadsetEmulator.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

using namespace Halyard::Testing::HeadsetEmulator;

namespace {
void Usage() {
    std::cerr << "usage: halyard-headset --account ID [--host ADDRESS] [--seconds N] [--v1] [--fps N]\n"
                 "                       [--drop messaging|data|video|audio] [--discovery-port N] [--no-check]\n";
}
}  // namespace

int main(int argc, char** argv) {
    HeadsetEmulatorOptions options;
    int seconds = 5;
    std::string drop;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--account") options.AccountId = next();
        else if (a == "--host") options.StreamerHost = next();
        else if (a == "--seconds") seconds = std::stoi(next());
        else if (a == "--v1") options.UseFrameMetadataV2 = false;
        else if (a == "--fps") options.DesktopFramerate = std::stoi(next());
        else if (a == "--drop") drop = next();
        else if (a == "--discovery-port") options.DiscoveryPort = std::stoi(next());
        else if (a == "--no-check") options.CheckPatterns = false;  // real capture: no test pattern
        else {
            Usage();
            return 2;
        }
    }
    if (options.AccountId.empty()) {
        Usage();
        return 2;
    }
    try {
        HeadsetEmulator headset(options);
        std::cout << "discovering the streamer of the account on " << options.StreamerHost << "..." << std::endl;
        auto computer = headset.Discover(std::chrono::seconds(20));
        if (!computer) {
            std::cerr << "no streamer answered" << std::endl;
            return 1;
        }
        std::cout << "found " << computer->Name.value_or("?") << "; connecting" << std::endl;
        headset.ConnectLocal(*computer);
        headset.RunSession();
        std::cout << "connected; streaming for " << seconds << " s" << std::endl;

        Halyard::Mobile::Shared::FrameData record{};
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::vector<uint8_t> microphone(640, 0);
        for (int tick = 0; std::chrono::steady_clock::now() < end; ++tick) {
            record.Mouse.IsActive = 1;
            record.Mouse.X = static_cast<float>(100 + (tick % 200));
            record.Mouse.Y = 100.0f;
            record.Latency = 0.012f;
            headset.SendFrameData(record);
            if (tick % 2 == 0) headset.SendMicrophoneSample(microphone);
            if (!drop.empty() && tick == 100) {
                HeadsetChannel channel = drop == "messaging" ? HeadsetChannel::Messaging
                                       : drop == "data"      ? HeadsetChannel::Data
                                       : drop == "audio"     ? HeadsetChannel::Audio
                                                             : HeadsetChannel::Video;
                std::cout << "dropping the " << drop << " channel" << std::endl;
                headset.DropChannel(channel);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::cout << headset.Summary() << std::flush;
        headset.Disconnect();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "headset failed: " << e.what() << std::endl;
        return 1;
    }
}
