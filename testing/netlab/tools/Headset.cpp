// halyard-netlab-headset: the emulated headset on a test network. It finds the streamer by LAN
// discovery (to a subnet's broadcast address, as a headset that does not know the address does)
// or through the rendezvous server with the registration's token, connects the four channels,
// receives for a while, decodes the video (or checks the fake capture's pattern), sends pointer
// records, and prints what arrived with the monotonic time.
//
//   halyard-netlab-headset --account ID (--broadcast ADDRESS | --host ADDRESS
//                          | --server ADDRESS --rotation N --tokens FILE)
//                          [--seconds 6] [--warmup 2] [--decode] [--patterns] [--pointer X,Y]
//                          [--sample X,Y] [--fps N] [--peer-timeout-ms N] [--hmd-type N]
//                          [--bandwidth BIT/S|measured] [--desktop-limit 0..1]
//
// Exit status: 0 when frames (decoded ones with --decode) arrived, 3 when the connection could
// not be made, 1 otherwise. The last line is "result key=value ...".
#include <Halyard/Testing/HeadsetEmulator/HeadsetEmulator.h>
#include <Halyard/Testing/Viewer/FrameDecoder.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <thread>
#include <vector>

#include "NetlabLog.h"

using namespace Halyard;
using namespace Halyard::Testing;
using namespace Halyard::Testing::HeadsetEmulator;

namespace {

void Usage() {
    std::cerr << "usage: halyard-netlab-headset --account ID (--broadcast ADDRESS | --host ADDRESS\n"
                 "         | --server ADDRESS --rotation N --tokens FILE) [--seconds N] [--warmup S] [--decode]\n"
                 "         [--patterns] [--pointer X,Y] [--sample X,Y] [--fps N] [--peer-timeout-ms N]\n"
                 "         [--hmd-type N] [--bandwidth BIT/S|measured] [--desktop-limit 0..1]"
              << std::endl;
}

// Splits at the first comma, so "640,360" gives {640, 360}. Text without a comma, or with a part
// std::stoi rejects, gives nullopt; main then goes on as if the option had not been given.
std::optional<std::pair<int, int>> ParsePoint(const std::string& text) {
    auto comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    try {
        return std::make_pair(std::stoi(text.substr(0, comma)), std::stoi(text.substr(comma + 1)));
    } catch (...) {
        return std::nullopt;
    }
}

// What the headset heard: the left channel of the 48 kHz stereo stream (its first 30 s), and of
// its loudest half second the RMS and the frequency its zero crossings give.
class ToneListener {
public:
    // Each stereo frame takes 4 bytes, left channel first, 16 bits little-endian: bytes 0x34 0x12
    // become 0x1234, and 0xFF 0xFF become -1 through the int16_t cast. An incomplete frame at the
    // end of a packet is dropped, and so is everything after MaxSamples.
    void Add(std::span<const uint8_t> sample) {
        std::lock_guard lock(_mutex);
        for (size_t i = 0; i + 4 <= sample.size() && _left.size() < MaxSamples; i += 4)
            _left.push_back(static_cast<int16_t>(sample[i] | (sample[i + 1] << 8)));
    }
    // Slides a window of 24000 samples forward by 6000 (an eighth of a second) at a time and keeps
    // the loudest. Fewer than 24000 samples, or pure silence, leave both results at 0, since a
    // window must be strictly louder than the best so far.
    std::pair<double, double> LoudestRmsAndHz() const {
        std::lock_guard lock(_mutex);
        constexpr size_t window = Rate / 2;
        double bestRms = 0, bestHz = 0;
        for (size_t start = 0; start + window <= _left.size(); start += window / 4) {
            double sum = 0;
            int crossings = 0;
            for (size_t i = start; i < start + window; ++i) {
                sum += double(_left[i]) * _left[i];
                // Zero counts as positive, and i > start keeps the comparison inside the window. A
                // 440 Hz tone changes sign 880 times a second, so 440 times in this window: the
                // count is already the frequency in Hz.
                if (i > start && (_left[i - 1] < 0) != (_left[i] < 0)) crossings++;
            }
            double rms = std::sqrt(sum / window);
            // Two crossings a period, in half a second.
            if (rms > bestRms) bestRms = rms, bestHz = crossings;
        }
        return {bestRms, bestHz};
    }

private:
    static constexpr size_t Rate = 48000;
    // 1,440,000 samples, which bounds the buffer at 2.88 MB of samples however long the session
    // runs.
    static constexpr size_t MaxSamples = 30 * Rate;
    // Shared by Add, called from the audio callback, and the const LoudestRmsAndHz, hence mutable.
    mutable std::mutex _mutex;
    std::vector<int16_t> _left;
};

// Two digits make one byte: "0aff" gives 10 and 255. Exceptions from here reach main's catch
// through NewestToken and end the program with status 3.
std::vector<uint8_t> FromHex(const std::string& text) {
    if (text.size() % 2 != 0) throw std::invalid_argument("odd hex text");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The newest token the registry issued: "ID KEY IV" in hex, the last line of the file.
struct Token {
    std::vector<uint8_t> Id, Key, IV;
};
// Reads to the end and remembers the last line that is not empty, so trailing blank lines do not
// hide the token. An unreadable or empty file, or a last line with fewer than three fields, gives
// nullopt.
std::optional<Token> NewestToken(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    std::istringstream fields(last);
    std::string id, key, iv;
    if (!(fields >> id >> key >> iv)) return std::nullopt;
    return Token{FromHex(id), FromHex(key), FromHex(iv)};
}

}  // namespace

int main(int argc, char** argv) {
    HeadsetEmulatorOptions options;
    options.CheckPatterns = false;
    std::string broadcast, host, server, tokens;
    // -1 stands for "not given"; the server route below refuses it.
    int rotation = -1;
    int seconds = 6;
    double warmup = 2;
    bool decode = false;
    std::optional<std::pair<int, int>> pointer, sample;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the option's value and moves the loop's own i past it, so the value is not read as
        // an option in the next pass. A missing value ends the program with status 2.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--account") options.AccountId = next();
        else if (a == "--broadcast") broadcast = next();
        else if (a == "--host") host = next();
        else if (a == "--server") server = next();
        else if (a == "--rotation") rotation = std::stoi(next());
        else if (a == "--tokens") tokens = next();
        else if (a == "--seconds") seconds = std::stoi(next());
        else if (a == "--warmup") warmup = std::stod(next());
        else if (a == "--decode") decode = true;
        else if (a == "--patterns") options.CheckPatterns = true;
        else if (a == "--pointer") pointer = ParsePoint(next());
        else if (a == "--sample") sample = ParsePoint(next());
        else if (a == "--fps") options.DesktopFramerate = std::stoi(next());
        else if (a == "--peer-timeout-ms") options.Timings.PeerAttemptTimeoutMs = std::stoi(next());
        else if (a == "--hmd-type") options.HmdType = std::stoi(next());
        else if (a == "--desktop-limit") options.DesktopBitrateLimit = std::stof(next());
        else if (a == "--bandwidth") {
            auto value = next();
            if (value == "measured") options.ReportMeasuredBandwidth = true;
            else options.ReportedBandwidth = std::stoi(value);
        } else {
            Usage();
            return 2;
        }
    }
    bool serverRoute = !server.empty();
    // Written as !(warmup >= 0) so that a NaN, which std::stod accepts, is refused too. A warm-up
    // shorter than the session leaves a measuring window of positive length: 4 s with the defaults
    // of 6 and 2.
    if (options.AccountId.empty() || seconds <= 0 || !(warmup >= 0) || warmup >= seconds ||
        (serverRoute && (rotation < 0 || tokens.empty())) || (!serverRoute && broadcast.empty() && host.empty())) {
        Usage();
        return 2;
    }
    if (!broadcast.empty()) options.DiscoveryHost = broadcast;
    if (!host.empty()) options.StreamerHost = host;

    // What the callbacks capture by reference is declared before the try block, so it outlives the
    // headset that calls them. The mutex guards decoder, which the video callback replaces and
    // main reads at the end.
    std::mutex decoderMutex;
    std::unique_ptr<Viewer::FrameDecoder> decoder;
    // 0 means "not yet" in both. Their difference becomes to_first_frame_ms, so both must come
    // from the same clock, now().
    std::atomic<int64_t> requestNs{0}, firstFrameNs{0};
    std::atomic<int64_t> audible{0};
    auto now = [] { return static_cast<int64_t>(Netlab::MonotonicSeconds() * 1e9); };
    options.VideoPacketReceived = [&](const Headset::VideoPacket& packet) {
        std::lock_guard lock(decoderMutex);
        // A format packet carries no picture and returns before the frame check. Each one starts a
        // new decoder, so the decoded count printed at the end is that of the last decoder only.
        if (packet.Type == Networking::VideoPacketType::Format) {
            int32_t codec = 0;
            // The codec number sits in bytes 4 to 7 of the header; memcpy reads it whatever the
            // header's alignment.
            std::memcpy(&codec, packet.Header.data() + 4, 4);
            if (!decode) return;
            try {
                decoder = std::make_unique<Viewer::FrameDecoder>(codec);
            } catch (const std::exception& e) {
                Netlab::Log(std::string("cannot decode: ") + e.what());
                // Drops the decoder of an earlier format as well, so packets of the new format are
                // not fed to it. Until another format can be decoded, no frame counts as shown.
                decoder.reset();
            }
            return;
        }
        // Without --decode the arrival of a frame packet is enough; with it, the decoder must
        // exist and report success.
        bool shown = decode ? decoder && decoder->Decode(packet.Data) : true;
        if (shown && firstFrameNs == 0) {
            firstFrameNs = now();
            Netlab::Log("first frame");
        }
    };
    ToneListener tone;
    options.AudioSampleReceived = [&](std::span<const uint8_t> sample) {
        tone.Add(sample);
        // Counts packets, not samples: one byte other than zero makes the packet audible, and the
        // search stops there.
        for (auto b : sample)
            if (b != 0) {
                audible++;
                return;
            }
    };

    try {
        Halyard::Testing::HeadsetEmulator::HeadsetEmulator headset(options);
        if (serverRoute) {
            auto token = NewestToken(tokens);
            if (!token) {
                Netlab::Log("no token in " + tokens);
                return 3;
            }
            // Each channel has its own base port, moved by the rotation: rotation 3 gives 38814,
            // 38824, 38834 and 38844.
            ChannelPorts ports{38811 + rotation, 38821 + rotation, 38831 + rotation, 38841 + rotation};
            Netlab::Log("connecting through the rendezvous server " + server);
            requestNs = now();
            headset.ConnectThroughServer(server, ports, token->Id,
                                         std::make_shared<Interfaces::AesCryptoProvider>(token->Key, token->IV), true);
        } else {
            auto computer = headset.Discover(std::chrono::seconds(20));
            if (!computer) {
                Netlab::Log("no streamer answered");
                return 3;
            }
            Netlab::Log("discovered the streamer at " + headset.Options().StreamerHost);
            // Set after discovery, so the search for the streamer does not count towards the time
            // to the first frame.
            requestNs = now();
            headset.ConnectLocal(*computer);
        }
        Netlab::Log("channels connected");
        headset.RunSession();

        // Zeroed once and reused; apart from the pointer fields set in the loop, each record sent
        // stays all zero.
        Mobile::Shared::FrameData record{};
        auto start = std::chrono::steady_clock::now();
        auto windowStart = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(warmup));
        auto end = start + std::chrono::seconds(seconds);
        std::optional<HeadsetStats> before;
        bool connected = true;
        while (std::chrono::steady_clock::now() < end) {
            // The snapshot is taken once, in the first pass after the warm-up; the totals at that
            // moment are subtracted later.
            if (!before && std::chrono::steady_clock::now() >= windowStart) {
                before = headset.Stats();
                Netlab::Log("warm-up over");
            }
            // Sent again in each pass, so at most about 50 times a second with the 20 ms sleep
            // below.
            if (pointer) {
                record.Mouse.IsActive = 1;
                record.Mouse.X = static_cast<float>(pointer->first);
                record.Mouse.Y = static_cast<float>(pointer->second);
                headset.SendFrameData(record);
            }
            // The flag makes the loss logged once. The loop still runs to its end, so the result
            // line is printed with lost=1.
            if (connected && !headset.Connected()) {
                connected = false;
                Netlab::Log("channels lost");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Totals and window length are taken before Disconnect, so the time it takes does not
        // lower the rates.
        auto stats = headset.Stats();
        double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
        Netlab::Log("leaving");
        headset.Disconnect();

        // Declared after headset, so it is released before headset is destroyed, and a callback
        // waiting for the decoder cannot be held up during that teardown.
        std::lock_guard lock(decoderMutex);
        // Without a snapshot the counts run from the start of the session.
        int64_t windowFrames = stats.Frames - (before ? before->Frames : 0);
        int64_t windowBytes = stats.FrameBytes - (before ? before->FrameBytes : 0);
        // The window's frames only: the first ones pay for the connection's start.
        size_t skipped = before ? std::min(before->LatenciesNs.size(), stats.LatenciesNs.size()) : 0;
        // With 120 latencies at the snapshot and 360 at the end, the last 240 are summarized. The
        // min above keeps the start iterator within the list.
        auto latency =
            Summarize({stats.LatenciesNs.begin() + static_cast<std::ptrdiff_t>(skipped), stats.LatenciesNs.end()});
        int announced = stats.Formats.empty() ? 0 : stats.Formats.back().FrameRate;
        // A decoder exists only with --decode, so --sample prints nothing without it.
        if (sample && decoder && decoder->DecodedFrames() > 0) {
            auto c = decoder->Last().MeanAround(sample->first, sample->second, 4);
            std::printf("colour at %d,%d: %d %d %d\n", sample->first, sample->second, c.R, c.G, c.B);
        }
        auto heard = tone.LoudestRmsAndHz();
        // -1 tells a run without any frame from a very fast one.
        double toFirstMs = firstFrameNs > 0 ? static_cast<double>(firstFrameNs - requestNs) / 1e6 : -1;
        // frames, corrupt and the audio counts cover the whole session, while fps, mbps and the
        // latencies cover the window: 240 frames in 4 s print as 60.00, and 5,000,000 bytes in 4 s
        // as 10.00 mbps.
        std::printf(
            "result frames=%lld decoded=%lld corrupt=%lld announced_fps=%d fps=%.2f mbps=%.2f audio=%lld audible=%lld "
            "corrupt_audio=%lld tone_rms=%.0f tone_hz=%.1f p50_ms=%.3f p99_ms=%.3f max_ms=%.3f latency_frames=%zu "
            "to_first_frame_ms=%.1f lost=%d reported_mbps=%.2f probe_ms=%.1f\n",
            static_cast<long long>(stats.Frames), static_cast<long long>(decoder ? decoder->DecodedFrames() : 0),
            static_cast<long long>(stats.CorruptFrames), announced, windowFrames / window,
            windowBytes * 8.0 / window / 1e6, static_cast<long long>(stats.AudioPackets),
            static_cast<long long>(audible.load()), static_cast<long long>(stats.CorruptAudio), heard.first,
            heard.second, latency.P50Us / 1000, latency.P99Us / 1000, latency.MaxUs / 1000, latency.Count, toFirstMs,
            connected ? 0 : 1, static_cast<double>(stats.ReportedBandwidth) / 1e6, stats.ProbeSeconds * 1000);
        std::fflush(stdout);
        // Judged on the whole session, so frames that came only during the warm-up still give
        // status 0.
        if (stats.Frames == 0 || (decode && (!decoder || decoder->DecodedFrames() == 0))) return 1;
        return 0;
    } catch (const std::exception& e) {
        // Catches exceptions from the session and the token file too, not just from connecting;
        // all of them end with status 3.
        Netlab::Log(std::string("connection failed: ") + e.what());
        return 3;
    }
}
