// halyard-bench-ffmpeg: the reference beside the streamer. Starts
//   ffmpeg -f x11grab -framerate 60 -video_size WxH -i $DISPLAY -pix_fmt yuv420p -c:v libx264
//          -preset ultrafast -tune zerolatency -enc_time_base -1 -copyts -mpegts_copyts 1
//          -f mpegts tcp://127.0.0.1:PORT
// into a listening socket of its own, reads the transport stream and reports frames, rate, bit
// rate, capture-to-last-byte latency and ffmpeg's CPU time per frame and resident memory.
//
//   halyard-bench-ffmpeg [--seconds 60] [--warmup 3] [--size 1920x1080] [--framerate 60] [--ffmpeg PATH]
//                        [--x-server-pid PID] [--scale WxH] [--maxrate BITS] [--threads N] [--record PATH]
//
// --scale fits the grabbed picture to a smaller size (-vf scale) before encoding; --maxrate caps
// the encoder as a headset's link would (-maxrate with a -bufsize of one frame interval); --threads
// sets x264's slice threads (with as many slices as ffmpeg picks on a large machine, a buffer of one
// frame's share leaves each slice almost nothing and the picture falls apart); --record
// writes the transport stream as received to PATH, for decoding afterwards.
//
// Latency: x11grab stamps each grabbed picture with the wall clock in microseconds; -copyts and
// -mpegts_copyts keep that stamp as the 90 kHz PTS (modulo 2^33) instead of shifting it to start
// at zero, and change nothing in the encoding. A frame's last byte is the last transport packet of
// its PES before the next one starts; its time is that of the read that returned the packet,
// on the same wall clock.
#include <Halyard/Testing/Viewer/ProcessUsage.h>

#include "TransportStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using Halyard::Testing::Viewer::ProcessUsage;
using namespace Halyard::Bench;

namespace {

// Runs ffmpeg as a child process that connects back to a loopback socket, and measures the stream
// it sends. One loop receives data, notes the wall-clock time of each read and feeds both to the
// transport reader, whose callback counts finished frames and their latencies. Nothing is counted
// until the warm-up is over; at that moment the first CPU snapshot is taken, and the second
// follows when the loop ends, while the child still has to be stopped. The steady clock decides
// when the window opens and closes, whereas latencies need the wall clock because the grabber's
// stamps use it.
int64_t RealtimeNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// Takes a copy, so sorting leaves the caller's list alone. The index is q times (count - 1),
// rounded down: for 10 values p99 is 8.91, so index 8 and not the largest. An empty list gives 0.
double Percentile(std::vector<int64_t> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return static_cast<double>(values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))]);
}

void Usage() {
    std::fprintf(stderr,
                 "usage: halyard-bench-ffmpeg [--seconds N] [--warmup S] [--size WxH] [--framerate N] [--ffmpeg PATH]\n"
                 "                           [--x-server-pid PID] [--scale WxH] [--maxrate BITS] [--threads N]\n"
                 "                           [--record PATH]\n");
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60, warmup = 3;
    std::string size = "1920x1080", ffmpeg = "ffmpeg", scale, record;
    long long maxrate = 0;
    int threads = 0;
    int framerate = 60;
    pid_t xServerPid = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        try {
            if (a == "--seconds") seconds = std::stod(next());
            else if (a == "--warmup") warmup = std::stod(next());
            else if (a == "--size") size = next();
            else if (a == "--framerate") framerate = std::stoi(next());
            else if (a == "--ffmpeg") ffmpeg = next();
            else if (a == "--x-server-pid") xServerPid = static_cast<pid_t>(std::stol(next()));
            else if (a == "--scale") scale = next();
            else if (a == "--maxrate") maxrate = std::stoll(next());
            else if (a == "--threads") threads = std::stoi(next());
            else if (a == "--record") record = next();
            else {
                Usage();
                return 2;
            }
        } catch (const std::exception&) {
            Usage();
            return 2;
        }
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr, "needs DISPLAY\n");
        return 2;
    }
    if (!(seconds > 0) || !(warmup >= 0) || warmup >= seconds || framerate < 1 || framerate > 240 || maxrate < 0 ||
        threads < 0) {
        Usage();
        return 2;
    }

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t addressLength = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) {
        std::perror("listening socket");
        return 1;
    }
    std::string target = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    std::vector<std::string> args = {ffmpeg,        "-hide_banner", "-loglevel",
                                     "error",       "-nostdin",     "-f",
                                     "x11grab",     "-framerate",   std::to_string(framerate),
                                     "-video_size", size,           "-i",
                                     display};
    if (!scale.empty()) {
        std::string filter = "scale=" + scale;
        std::replace(filter.begin(), filter.end(), 'x', ':');
        args.insert(args.end(), {"-vf", filter});
    }
    // 4:2:0, as a headset decodes it (left to itself ffmpeg hands libx264 the grab's RGB as 4:4:4).
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency"});
    if (maxrate > 0)
        args.insert(args.end(), {"-maxrate", std::to_string(maxrate), "-bufsize",
                                 std::to_string(std::max(1LL, maxrate / framerate))});
    if (threads > 0) args.insert(args.end(), {"-threads", std::to_string(threads)});
    // The encoder keeps x11grab's microsecond clock: in its default time base of one frame a stamp
    // is rounded by up to half a frame, often ahead of the picture's real time.
    args.insert(args.end(), {"-enc_time_base", "-1", "-copyts", "-mpegts_copyts", "1", "-f", "mpegts", target});
    std::printf("running:");
    for (const auto& a : args) std::printf(" %s", a.c_str());
    std::printf("\n");
    std::fflush(stdout);

    pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        std::vector<char*> argvChild;
        for (auto& a : args) argvChild.push_back(a.data());
        argvChild.push_back(nullptr);
        execvp(argvChild[0], argvChild.data());
        std::perror("ffmpeg");
        _exit(127);
    }
    auto stopChild = [&] {
        if (child <= 0) return;
        kill(child, SIGINT);  // ffmpeg ends cleanly on an interrupt
        for (int i = 0; i < 50; ++i) {
            if (waitpid(child, nullptr, WNOHANG) == child) {
                child = 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        child = 0;
    };

    pollfd waitAccept{listener, POLLIN, 0};
    if (poll(&waitAccept, 1, 20'000) <= 0) {
        std::fprintf(stderr, "ffmpeg did not connect\n");
        stopChild();
        return 1;
    }
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (connection < 0) {
        std::perror("accept");
        stopChild();
        return 1;
    }

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> recording(nullptr, &std::fclose);
    if (!record.empty()) {
        recording.reset(std::fopen(record.c_str(), "wb"));
        if (!recording) {
            std::perror(record.c_str());
            stopChild();
            return 1;
        }
    }
    TransportReader reader;
    auto start = std::chrono::steady_clock::now();
    auto windowStart =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(warmup));
    auto end =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    bool windowOpen = warmup <= 0;
    std::optional<ProcessUsage> usageStart = windowOpen ? ProcessUsage::Read(child) : std::nullopt;
    std::optional<ProcessUsage> xStart = windowOpen && xServerPid > 0 ? ProcessUsage::Read(xServerPid) : std::nullopt;
    std::vector<int64_t> latencies;
    int64_t frames = 0, frameBytes = 0, socketBytes = 0, unstamped = 0;
    reader.FrameDone = [&](const TransportReader::Frame& frame) {
        if (!windowOpen) return;
        ++frames;
        frameBytes += frame.Bytes;
        if (auto age = PtsAgeNs(frame.Pts, frame.LastByteNs)) latencies.push_back(*age);
        else ++unstamped;
    };
    std::vector<uint8_t> buffer(256 * 1024);
    bool ended = false;
    while (!ended) {
        auto now = std::chrono::steady_clock::now();
        if (now >= end) break;
        if (!windowOpen && now >= windowStart) {
            windowOpen = true;
            usageStart = ProcessUsage::Read(child);
            if (xServerPid > 0) xStart = ProcessUsage::Read(xServerPid);
        }
        pollfd ready{connection, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        ssize_t n = recv(connection, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            ended = true;
            break;
        }
        int64_t received = RealtimeNs();
        if (windowOpen) socketBytes += n;
        if (recording) std::fwrite(buffer.data(), 1, static_cast<size_t>(n), recording.get());
        reader.Feed(buffer.data(), static_cast<size_t>(n), received);
    }
    auto usageEnd = ProcessUsage::Read(child);
    auto xEnd = xServerPid > 0 ? ProcessUsage::Read(xServerPid) : std::nullopt;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
    stopChild();
    close(connection);
    if (ended) std::fprintf(stderr, "ffmpeg closed the stream early\n");
    if (!usageStart || !usageEnd || frames == 0) {
        std::fprintf(stderr, "no frames or no usage figures (ffmpeg ended?)\n");
        return 1;
    }

    double cpuMs = Halyard::Testing::Viewer::CpuMsPerFrame(*usageStart, *usageEnd, frames);
    double p50 = Percentile(latencies, 0.50) / 1e6, p99 = Percentile(latencies, 0.99) / 1e6;
    std::printf("frames: %lld received (%lld without a wall-clock stamp, %lld resyncs)\n",
                static_cast<long long>(frames), static_cast<long long>(unstamped),
                static_cast<long long>(reader.Resyncs()));
    std::printf("frame rate: %.1f fps\n", frames / elapsed);
    std::printf("bit rate: %.2f Mbit/s video PES, %.2f Mbit/s on the socket\n", frameBytes * 8.0 / elapsed / 1e6,
                socketBytes * 8.0 / elapsed / 1e6);
    std::printf("capture-to-last-byte latency: p50 %.2f ms, p99 %.2f ms over %zu frames\n", p50, p99, latencies.size());
    std::printf("ffmpeg: %.2f ms CPU per frame (%.1f%% of a core), %.1f MiB resident (peak %.1f MiB)\n", cpuMs,
                (usageEnd->CpuSeconds - usageStart->CpuSeconds) * 100.0 / elapsed, usageEnd->RssMiB,
                usageEnd->PeakRssMiB);
    std::printf("threads, ms CPU per frame: %s\n",
                Halyard::Testing::Viewer::ThreadCpuPerFrame(*usageStart, *usageEnd, frames).c_str());
    double xMs = xStart && xEnd ? Halyard::Testing::Viewer::CpuMsPerFrame(*xStart, *xEnd, frames) : 0;
    if (xStart && xEnd) std::printf("X server: %.2f ms CPU per frame\n", xMs);
    std::printf(
        "result codec=1 size=%s announced_fps=%d frames=%lld fps=%.2f mbps=%.3f p50_ms=%.3f p99_ms=%.3f "
        "latency_frames=%zu cpu_ms_per_frame=%.3f rss_mib=%.1f x_cpu_ms_per_frame=%.3f\n",
        (scale.empty() ? size : scale).c_str(), framerate, static_cast<long long>(frames), frames / elapsed,
        frameBytes * 8.0 / elapsed / 1e6, p50, p99, latencies.size(), cpuMs, usageEnd->RssMiB, xMs);
    std::fflush(stdout);
    return 0;
}
