// halyard-headset: an emulated headset for running a session by hand.
//
//   halyard-headset --account ID [--host 127.0.0.1] [--seconds 5] [--v1] [--drop video] [--update]
//   halyard-headset library --account ID [--folder F] [--play PATH] [--download PATH] [--compare FILE] ...
//
// Discovers the streamer of the account on the local network, connects the four channels, sends
// its settings, answers the bandwidth probe, sends input records and microphone samples, and
// prints what it received. The library command instead goes through the video library (listing,
// thumbnails, play, track switch, seek, stop, download), prints what came back and exits with 1
// when something was wrong.
#include <Halyard/Testing/HeadsetEmulator/HeadsetEmulator.h>
#include <Halyard/Testing/HeadsetEmulator/LibraryCheck.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Halyard::Testing::HeadsetEmulator;

namespace {
// Prints to stderr, so stdout carries only what a run reports. It does not end the program: each
// caller picks the exit status, which is 2 for a bad command line.
void Usage() {
    std::cerr << "usage: halyard-headset --account ID [--host ADDRESS] [--seconds N] [--v1] [--fps N]\n"
                 "                       [--drop messaging|data|video|audio] [--discovery-port N] [--no-check]\n"
                 "                       [--update]\n"
                 "       halyard-headset library --account ID [--host ADDRESS] [--discovery-port N]\n"
                 "                       [--ports M,D,V,A] [--local-ports M,D,V,A] [--folder F] [--play PATH]\n"
                 "                       [--download PATH] [--compare FILE] [--seek US] [--play-seconds N]\n"
                 "                       [--timeout-seconds N] [--no-desktop]\n";
}

// Turns a comma-separated list into one port per channel, in the order messaging, data, video,
// audio: "5001,5002,5003,5004" puts 5001 in ports[0] for messaging and 5004 in ports[3] for audio.
// Too few parts or a number outside 1 to 65535 throws std::invalid_argument.
ChannelPorts ParsePorts(const std::string& text) {
    ChannelPorts ports{};
    std::istringstream in(text);
    std::string part;
    for (size_t i = 0; i < ports.size(); ++i) {
        if (!std::getline(in, part, ',')) throw std::invalid_argument("four ports are needed: " + text);
        // An empty or non-numeric part, as in "5001,,5003,5004", makes std::stoi itself throw
        // before the range check is reached.
        int port = std::stoi(part);
        if (port <= 0 || port > 65535) throw std::invalid_argument("not a port: " + part);
        ports[i] = port;
    }
    return ports;
}

// Finds the streamer of the account, connects and starts the session; false when nobody answered.
bool Connect(HeadsetEmulator& headset) {
    const auto& options = headset.Options();
    std::cout << "discovering the streamer of the account on " << options.StreamerHost << "..." << std::endl;
    auto computer = headset.Discover(std::chrono::seconds(20));
    // False covers only this case. A failure while connecting below leaves as an exception and is
    // reported by the catch blocks in main.
    if (!computer) {
        std::cerr << "no streamer answered" << std::endl;
        return false;
    }
    std::cout << "found " << computer->Name.value_or("?") << "; connecting" << std::endl;
    // The order matters: the dial needs the record that discovery returned, and the session has to
    // run before the callers send messages or input on it.
    headset.ConnectLocal(*computer);
    headset.RunSession();
    return true;
}

// Returns the process exit status: 2 for a bad command line, 1 when nobody answered or a check
// failed, 0 when the report is good.
int RunLibrary(int argc, char** argv) {
    HeadsetEmulatorOptions options;
    options.CheckPatterns = false;  // a real program: its desktop carries no test pattern
    LibraryCheckOptions check;
    // Starts at 2 because argv[1] is the word "library".
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the value that follows the current option and moves i onto it, so the loop's own
        // ++i lands on the next option. For "library --account A --folder F", i is 2 at --account,
        // next() returns argv[3] and leaves i at 3, and the loop goes on at 4. With no value left
        // it ends the process, as there is no string to return.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--account") options.AccountId = next();
        else if (a == "--host") options.StreamerHost = next();
        else if (a == "--discovery-port") options.DiscoveryPort = std::stoi(next());
        else if (a == "--ports") options.StreamerPorts = ParsePorts(next());
        else if (a == "--local-ports") options.LocalPorts = ParsePorts(next());
        else if (a == "--folder") check.Folder = next();
        else if (a == "--play") check.PlayPath = next();
        else if (a == "--download") check.DownloadPath = next();
        else if (a == "--compare") check.CompareWith = next();
        else if (a == "--seek") check.SeekUs = std::stoll(next());
        else if (a == "--play-seconds") check.PlayTime = std::chrono::seconds(std::stoi(next()));
        else if (a == "--timeout-seconds") check.Timeout = std::chrono::seconds(std::stoi(next()));
        else if (a == "--no-desktop") check.ExpectDesktopAfterStop = false;
        else {
            Usage();
            return 2;
        }
    }
    // The account is the one option without a usable default; it is checked before any network
    // traffic.
    if (options.AccountId.empty()) {
        Usage();
        return 2;
    }
    HeadsetEmulator headset(options);
    if (!Connect(headset)) return 1;
    std::cout << "connected; checking the video library" << std::endl;
    auto report = CheckLibrary(headset, check);
    std::cout << report.Text() << std::flush;
    headset.Disconnect();
    return report.Ok() ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "library") {
        // Option parsing lies inside this try too, so a malformed number or port list ends with
        // the message below and status 1, not with the usage text.
        try {
            return RunLibrary(argc, argv);
        } catch (const std::exception& e) {
            std::cerr << "headset failed: " << e.what() << std::endl;
            return 1;
        }
    }
    HeadsetEmulatorOptions options;
    int seconds = 5;
    std::string drop;
    bool update = false;
    // Starts at 1, as this form has no command word before its options.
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
        else if (a == "--update") update = true;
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
        if (!Connect(headset)) return 1;
        std::cout << "connected; streaming for " << seconds << " s" << std::endl;
        if (update) {
            // The headset's update request; the streamer answers whether it found a newer version.
            headset.SendMessage(Halyard::Networking::MessageType::UpdateRequest);
            int answer = 0;
            // The predicate looks through the message types received so far and stores a match in
            // answer through the capture, 0 meaning none yet. The wait gives up after ten minutes.
            auto answered = headset.WaitFor(
                [&](const HeadsetStats& stats) {
                    for (int type : stats.MessageTypes)
                        if (type == static_cast<int>(Halyard::Networking::MessageType::UpdateAvailable) ||
                            type == static_cast<int>(Halyard::Networking::MessageType::UpdateNotAvailable))
                            answer = type;
                    return answer != 0;
                },
                std::chrono::minutes(10));
            std::cout << (!answered ? "no answer to the update request"
                          : answer == static_cast<int>(Halyard::Networking::MessageType::UpdateAvailable)
                              ? "update available: the streamer installs it and ends"
                              : "no update available")
                      << std::endl;
            // The streamer is about to end, so there is nothing left to stream to. With no update,
            // or no answer at all, the run goes on with the normal streaming below.
            if (answer == static_cast<int>(Halyard::Networking::MessageType::UpdateAvailable)) return 0;
        }

        // Zeroed once and reused: fields the loop does not set go out as zero in every record.
        Halyard::Mobile::Shared::FrameData record{};
        // Taken after the update wait, so a slow answer does not shorten the streaming time.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::vector<uint8_t> microphone(640, 0);
        for (int tick = 0; std::chrono::steady_clock::now() < end; ++tick) {
            record.Mouse.IsActive = 1;
            // Sweeps the pointer from 100 to 299 and starts over: tick 199 gives 299, tick 200
            // gives 100 again.
            record.Mouse.X = static_cast<float>(100 + (tick % 200));
            record.Mouse.Y = 100.0f;
            record.Latency = 0.012f;
            headset.SendFrameData(record);
            // Every second tick, so about one sample per 20 ms against one input record per 10 ms.
            if (tick % 2 == 0) headset.SendMicrophoneSample(microphone);
            // Equality makes the drop happen once, after 100 sleeps of at least 10 ms. A run of
            // --seconds 1 therefore ends before it; the default of 5 leaves time to see what
            // follows. Sending goes on afterwards.
            if (!drop.empty() && tick == 100) {
                HeadsetChannel channel = drop == "messaging" ? HeadsetChannel::Messaging
                                         : drop == "data"    ? HeadsetChannel::Data
                                         : drop == "audio"   ? HeadsetChannel::Audio
                                                             : HeadsetChannel::Video;
                std::cout << "dropping the " << drop << " channel" << std::endl;
                headset.DropChannel(channel);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Printed while the session is still up. The status is 0 whatever the summary says, unlike
        // the library command, whose report decides it.
        std::cout << headset.Summary() << std::flush;
        headset.Disconnect();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "headset failed: " << e.what() << std::endl;
        return 1;
    }
}
