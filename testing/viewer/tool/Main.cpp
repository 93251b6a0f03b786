// halyard-viewer: an emulated headset that shows what it receives. It discovers the streamer of an
// account on the local network, connects, decodes the live video, writes a PNG of a received frame
// and prints frame rate, bit rate, capture-to-receive latency and how loud the computer's sound was.
//
//   halyard-viewer --account ID [--host 127.0.0.1] [--seconds 8] [--png frame.png]
//                  [--sample X,Y] [--pointer X,Y] [--mic-tone]
//                  [--hmd-type N] [--framerate N] [--optimal-resolution]
//                  [--no-decode] [--warmup S] [--measure-pid PID] [--x-server-pid PID]
//                  [--record PATH]
//
// --hmd-type, --framerate and --optimal-resolution are what the headset reports about itself (its
// type sets the largest desktop it is sent). With --warmup the figures count only what arrived after
// the first S seconds; with --measure-pid the CPU time and resident memory of that process (the
// streamer) over the same window are reported too, and one "result" line sums everything up;
// --x-server-pid adds the X server's CPU time per frame (it copies every captured picture);
// --record writes every received frame to PATH as an Annex-B stream, for decoding afterwards.
#include <Halyard/Testing/HeadsetEmulator/HeadsetEmulator.h>
#include <Halyard/Testing/Viewer/FrameDecoder.h>
#include <Halyard/Testing/Viewer/ProcessUsage.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

using namespace Halyard::Testing;
using namespace Halyard::Testing::HeadsetEmulator;
using Halyard::Testing::Viewer::FrameDecoder;
using Halyard::Testing::Viewer::ProcessUsage;

namespace {

void Usage() {
    std::cerr << "usage: halyard-viewer --account ID [--host ADDRESS] [--seconds N] [--png PATH]\n"
                 "                      [--sample X,Y] [--pointer X,Y] [--mic-tone] [--discovery-port N]\n"
                 "                      [--hmd-type N] [--framerate N] [--optimal-resolution]\n"
                 "                      [--no-decode] [--warmup S] [--measure-pid PID] [--x-server-pid PID]\n"
                 "                      [--record PATH]\n";
}

// "120,45" gives (120, 45). Without a comma or with an unreadable number there is no point, and
// main goes on as if the option had not been given.
std::optional<std::pair<int, int>> ParsePoint(const std::string& text) {
    auto comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    try {
        return std::make_pair(std::stoi(text.substr(0, comma)), std::stoi(text.substr(comma + 1)));
    } catch (...) {
        return std::nullopt;
    }
}

// The loudest 100 ms of the received computer sound (48 kHz stereo 16-bit, left channel): its RMS
// and zero crossings per second, so a caller can tell a played tone from silence.
class SoundLevel {
public:
    // Windows run on across calls, so the packet size does not matter. The lock lets sound arrive
    // on one thread while another asks for the result.
    void Add(std::span<const uint8_t> sample) {
        std::lock_guard lock(_mutex);
        // Four bytes are one stereo frame, of which the first two, the left channel, are read. An
        // incomplete frame at the end is dropped.
        for (size_t i = 0; i + 3 < sample.size(); i += 4) {
            // Low byte first: 0x40 0x1F is 0x1F40, or 8000.
            auto v = static_cast<int16_t>(sample[i] | (sample[i + 1] << 8));
            _sum += double(v) * v;
            // Zero counts as positive. The first sample of a window has no predecessor in it and
            // is not compared.
            if (_count > 0 && (_last < 0) != (v < 0)) _crossings++;
            _last = v;
            if (++_count == Window) {
                double rms = std::sqrt(_sum / Window);
                // The crossings kept are those of the loudest window, not the highest count seen.
                // Ten windows make a second, so 88 crossings become 880 per second.
                if (rms > _loudestRms) _loudestRms = rms, _loudestCrossings = _crossings * 10.0;
                _sum = 0, _count = 0, _crossings = 0;
            }
        }
    }
    // Both values stay 0 until a full window with some sound in it has arrived; a window still
    // being filled does not count.
    std::pair<double, double> Loudest() {
        std::lock_guard lock(_mutex);
        return {_loudestRms, _loudestCrossings};
    }

private:
    static constexpr int Window = 4800;
    std::mutex _mutex;
    double _sum = 0, _loudestRms = 0, _loudestCrossings = 0;
    int _count = 0, _crossings = 0;
    int16_t _last = 0;
};

}  // namespace

// Parses the options, sets the callbacks, connects, lets the session run for the given seconds and
// reports afterwards. The exit code is 2 for options that cannot be used, 1 when the run failed or
// brought no picture, and 0 otherwise.
int main(int argc, char** argv) {
    HeadsetEmulatorOptions options;
    options.CheckPatterns = false;  // a real desktop, not the fakes' test pattern
    int seconds = 8;
    std::string png;
    std::optional<std::pair<int, int>> sample, pointer;
    bool micTone = false;
    bool decode = true;
    double warmup = 0;
    pid_t measurePid = 0, xServerPid = 0;
    std::string record;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the following argument as the option's value and moves the loop past it; an option
        // at the end without its value ends the program.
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
        else if (a == "--png") png = next();
        else if (a == "--sample") sample = ParsePoint(next());
        else if (a == "--pointer") pointer = ParsePoint(next());
        else if (a == "--mic-tone") micTone = true;
        else if (a == "--discovery-port") options.DiscoveryPort = std::stoi(next());
        else if (a == "--hmd-type") options.HmdType = std::stoi(next());
        else if (a == "--framerate") options.DesktopFramerate = std::stoi(next());
        else if (a == "--optimal-resolution") options.UseOptimalResolution = true;
        else if (a == "--no-decode") decode = false;
        else if (a == "--warmup") warmup = std::stod(next());
        else if (a == "--measure-pid") measurePid = static_cast<pid_t>(std::stol(next()));
        else if (a == "--x-server-pid") xServerPid = static_cast<pid_t>(std::stol(next()));
        else if (a == "--record") record = next();
        else {
            Usage();
            return 2;
        }
    }
    // Written as !(warmup >= 0) so that NaN, which stod accepts as "nan", is refused too. The
    // warmup must be shorter than the run, or no window would be left: 8 of 8 seconds is refused.
    if (options.AccountId.empty() || seconds <= 0 || !(warmup >= 0) || warmup >= seconds) {
        Usage();
        return 2;
    }

    // The callbacks hold references to this and to the recording, mutex and decoder below. All of
    // them are declared outside the try block, so they outlive the headset that calls back.
    SoundLevel sound;
    options.AudioSampleReceived = [&](std::span<const uint8_t> s) { sound.Add(s); };

    // The file is closed on whichever return main takes.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> recording(nullptr, &std::fclose);
    if (!record.empty()) {
        recording.reset(std::fopen(record.c_str(), "wb"));
        if (!recording) {
            std::perror(record.c_str());
            return 1;
        }
    }
    // Guards the decoder, the format values and the recording, which the packet callback and the
    // final report share.
    std::mutex decoderMutex;
    std::unique_ptr<FrameDecoder> decoder;
    int codec = 0, width = 0, height = 0;
    // A format packet says how the following frames are coded and brings a new decoder, whose
    // counts start again at zero. Other packets are taken as frame data.
    options.VideoPacketReceived = [&](const Headset::VideoPacket& packet) {
        std::lock_guard lock(decoderMutex);
        if (packet.Type == Halyard::Networking::VideoPacketType::Format) {
            // The header holds codec, width and height as 32-bit numbers at bytes 4, 12 and 16.
            // They are copied out because the bytes need not be aligned for an int.
            int32_t c = 0, w = 0, h = 0;
            std::memcpy(&c, packet.Header.data() + 4, 4);
            std::memcpy(&w, packet.Header.data() + 12, 4);
            std::memcpy(&h, packet.Header.data() + 16, 4);
            codec = c, width = w, height = h;
            // Without decoding, the format is still kept for the report.
            if (!decode) return;
            try {
                decoder = std::make_unique<FrameDecoder>(codec);
            } catch (const std::exception& e) {
                // Handled here so that the exception does not pass into the emulator. The session
                // goes on without a decoder, and the run ends with "no frame was decoded".
                std::cerr << "cannot decode codec " << codec << ": " << e.what() << std::endl;
                decoder.reset();
            }
        } else {
            // The payloads are appended as they come, with --no-decode too, so recording does not
            // depend on a working decoder.
            if (recording) std::fwrite(packet.Data.data(), 1, packet.Data.size(), recording.get());
            if (decoder) decoder->Decode(packet.Data);
        }
    };

    try {
        // The callbacks must be in the options by now, since the headset is built from them.
        Halyard::Testing::HeadsetEmulator::HeadsetEmulator headset(options);
        std::cout << "discovering the streamer of the account on " << options.StreamerHost << "..." << std::endl;
        auto computer = headset.Discover(std::chrono::seconds(30));
        if (!computer) {
            std::cerr << "no streamer answered" << std::endl;
            return 1;
        }
        std::cout << "found " << computer->Name.value_or("?") << "; connecting" << std::endl;
        headset.ConnectLocal(*computer);
        headset.RunSession();
        // The clock starts once the session runs, so discovery and connecting do not shorten the
        // measurement.
        auto start = std::chrono::steady_clock::now();
        std::cout << "connected; receiving for " << seconds << " s" << std::endl;

        Halyard::Mobile::Shared::FrameData record{};
        // 640 bytes are 320 samples of 16 bits, 20 ms at 16 kHz.
        std::vector<uint8_t> tone(640);
        // Kept from block to block so that the tone has no jump where two blocks meet.
        double phase = 0;
        auto end = start + std::chrono::seconds(seconds);
        // With 8 seconds and a warmup of 2, the window is the last 6 seconds.
        auto windowStart = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(warmup));
        // What had arrived before the window, and the measured process's usage at its start.
        bool windowOpen = warmup <= 0;
        // Stays at its initial values without a warmup, so the subtraction further down then
        // changes nothing.
        HeadsetStats before;
        // These first readings stand when there is no warmup; otherwise they are replaced when the
        // window opens.
        std::optional<ProcessUsage> usageStart = measurePid > 0 ? ProcessUsage::Read(measurePid) : std::nullopt;
        std::optional<ProcessUsage> xStart = xServerPid > 0 ? ProcessUsage::Read(xServerPid) : std::nullopt;
        while (std::chrono::steady_clock::now() < end) {
            // Frame counts and CPU readings are taken together here, so that the per-frame figures
            // divide amounts from the same span.
            if (!windowOpen && std::chrono::steady_clock::now() >= windowStart) {
                windowOpen = true;
                before = headset.Stats();
                if (measurePid > 0) usageStart = ProcessUsage::Read(measurePid);
                if (xServerPid > 0) xStart = ProcessUsage::Read(xServerPid);
            }
            if (pointer) {
                record.Mouse.IsActive = 1;
                record.Mouse.X = static_cast<float>(pointer->first);
                record.Mouse.Y = static_cast<float>(pointer->second);
                headset.SendFrameData(record);
            }
            if (micTone) {
                // 20 ms of a 440 Hz tone, 16 kHz mono 16-bit.
                for (size_t s = 0; s < tone.size() / 2; ++s) {
                    auto v = static_cast<int16_t>(std::lround(8000 * std::sin(phase)));
                    // A step of about 0.173 radians, so one period of the tone takes some 36
                    // samples.
                    phase += 2 * M_PI * 440 / 16000;
                    tone[2 * s] = static_cast<uint8_t>(v & 0xff);
                    tone[2 * s + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
                }
                headset.SendMicrophoneSample(tone);
            }
            // Sets the pace of the loop: one pointer update and one 20 ms block of tone per pass.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The closing figures are read while the session is still up, so the work of disconnecting
        // is not charged to the frames.
        auto stats = headset.Stats();
        auto usageEnd = measurePid > 0 ? ProcessUsage::Read(measurePid) : std::nullopt;
        auto xEnd = xServerPid > 0 ? ProcessUsage::Read(xServerPid) : std::nullopt;
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - (warmup > 0 ? windowStart : start))
                .count();
        headset.Disconnect();

        // Only what arrived inside the window counts.
        stats.Frames -= before.Frames;
        stats.FrameBytes -= before.FrameBytes;
        stats.AudioPackets -= before.AudioPackets;
        stats.AudioBytes -= before.AudioBytes;
        // Relies on latencies being appended in order of arrival: the first ones, as many as there
        // were when the window opened, belong to the warmup.
        stats.LatenciesNs.erase(stats.LatenciesNs.begin(),
                                stats.LatenciesNs.begin() + static_cast<std::ptrdiff_t>(before.LatenciesNs.size()));

        // Held to the end of the report, because decoder, codec and size are read from here on.
        std::lock_guard lock(decoderMutex);
        auto latency = Summarize(stats.LatenciesNs);
        std::printf("video: codec %d, %dx%d\n", codec, width, height);
        // Received frames are those of the window, while the decoder's counts run from the latest
        // format packet and include the warmup. Decoded can therefore be larger than received.
        std::printf("frames: %lld received, %lld decoded, %lld decode errors\n", static_cast<long long>(stats.Frames),
                    static_cast<long long>(decoder ? decoder->DecodedFrames() : 0),
                    static_cast<long long>(decoder ? decoder->Errors() : 0));
        std::printf("frame rate: %.1f fps\n", stats.Frames / elapsed);
        // 7,500,000 bytes in 6 s are 60 million bits, or 10 Mbit/s.
        std::printf("bit rate: %.2f Mbit/s\n", stats.FrameBytes * 8.0 / elapsed / 1e6);
        std::printf("audio: %lld packets (%lld bytes)\n", static_cast<long long>(stats.AudioPackets),
                    static_cast<long long>(stats.AudioBytes));
        auto [rms, crossings] = sound.Loudest();
        // The audio device test finds this line by its exact wording and expects whole numbers, so
        // the text and the %.0f must stay in step with its pattern.
        std::printf("audio loudest 100 ms: RMS %.0f, %.0f zero crossings/s\n", rms, crossings);
        // The summary is in microseconds; dividing by 1000 gives the milliseconds printed.
        std::printf("capture-to-receive latency: p50 %.2f ms, p99 %.2f ms over %zu frames\n", latency.P50Us / 1000,
                    latency.P99Us / 1000, latency.Count);
        // The X server's figures are printed in this branch too, so --x-server-pid shows nothing
        // without --measure-pid.
        if (measurePid > 0) {
            // A process that could not be read at either end of the window makes the run fail,
            // even if the video was fine.
            if (!usageStart || !usageEnd) {
                std::cerr << "process " << measurePid << " could not be measured" << std::endl;
                return 1;
            }
            double cpuMs = Halyard::Testing::Viewer::CpuMsPerFrame(*usageStart, *usageEnd, stats.Frames);
            // The share is of one core: 3 s of CPU in 6 s is 50%, and several busy threads can
            // exceed 100%.
            std::printf("process %d: %.2f ms CPU per frame (%.1f%% of a core), %.1f MiB resident (peak %.1f MiB)\n",
                        static_cast<int>(measurePid), cpuMs,
                        (usageEnd->CpuSeconds - usageStart->CpuSeconds) * 100.0 / elapsed, usageEnd->RssMiB,
                        usageEnd->PeakRssMiB);
            std::printf("threads, ms CPU per frame: %s\n",
                        Halyard::Testing::Viewer::ThreadCpuPerFrame(*usageStart, *usageEnd, stats.Frames).c_str());
            // The X server is optional: if a reading is missing, its own line is left out and the
            // result line shows 0.
            double xMs = xStart && xEnd ? Halyard::Testing::Viewer::CpuMsPerFrame(*xStart, *xEnd, stats.Frames) : 0;
            if (xStart && xEnd) std::printf("X server: %.2f ms CPU per frame\n", xMs);
            // The rate announced by the latest format, to set beside the measured one; 0 if no
            // format came.
            int rate = stats.Formats.empty() ? 0 : stats.Formats.back().FrameRate;
            std::printf(
                "result codec=%d size=%dx%d announced_fps=%d frames=%lld fps=%.2f mbps=%.3f p50_ms=%.3f "
                "p99_ms=%.3f latency_frames=%zu cpu_ms_per_frame=%.3f rss_mib=%.1f x_cpu_ms_per_frame=%.3f\n",
                codec, width, height, rate, static_cast<long long>(stats.Frames), stats.Frames / elapsed,
                stats.FrameBytes * 8.0 / elapsed / 1e6, latency.P50Us / 1000, latency.P99Us / 1000, latency.Count,
                cpuMs, usageEnd->RssMiB, xMs);
        }
        // Without decoding, success means that at least one frame arrived inside the window. No
        // picture exists, so --sample and --png have no effect.
        if (!decode) {
            std::fflush(stdout);
            if (stats.Frames > 0) return 0;
            std::cerr << "no frame arrived" << std::endl;
            return 1;
        }
        if (!decoder || decoder->DecodedFrames() == 0) {
            std::cerr << "no frame was decoded" << std::endl;
            return 1;
        }
        if (sample) {
            // The mean of 9 by 9 pixels around the point, so that a pixel changed by lossy
            // compression hardly shifts the colour.
            auto c = decoder->Last().MeanAround(sample->first, sample->second, 4);
            std::printf("colour at %d,%d: %d %d %d\n", sample->first, sample->second, c.R, c.G, c.B);
        }
        if (!png.empty()) {
            FrameDecoder::WritePng(decoder->Last(), png);
            std::printf("frame written to %s\n", png.c_str());
        }
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "viewer failed: " << e.what() << std::endl;
        return 1;
    }
}
