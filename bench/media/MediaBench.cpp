// Paced playback and thumbnails against the bare ffmpeg commands for the same work, in one run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <Halyard/Core/AssemblyHelper.h>
#include <Halyard/Core/Process.h>
#include <Halyard/FFmpeg/MediaReader.h>
#include <Halyard/FFmpeg/ThumbnailGenerator.h>

namespace {

using namespace std::chrono;
using Halyard::Core::Process;
using Halyard::Core::ProcessStartInfo;
using Halyard::FFmpeg::MediaReader;
using Halyard::FFmpeg::MediaSample;
using Halyard::FFmpeg::ThumbnailGenerator;

// Each library path is measured next to an ffmpeg command doing comparable work on the same
// generated clip. The clip is made on first use in a temporary folder, and both are kept in
// function statics, so whichever benchmark runs first pays for the setup before its timed loop.
// CPU time is taken from the calling thread for the reader and from finished child processes for
// ffmpeg. main removes the folder at the end. This constant must equal the clip's duration,
// because CPU time is divided by it.
constexpr double kSeconds = 4.0;

// Looks beside the running executable, not along PATH.
std::string Ffmpeg() {
    return (std::filesystem::path(Halyard::Core::AssemblyHelper::ExecutableDirectory()) / "ffmpeg").string();
}

const std::string& Folder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "halyard-media-bench-XXXXXX").string();
        // mkdtemp replaces the six X characters in the string's own storage, so pattern holds the
        // real folder name afterwards.
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return folder;
}

void Run(std::vector<std::string> args) {
    ProcessStartInfo info;
    info.FileName = Ffmpeg();
    info.Arguments = std::move(args);
    info.StandardOutput = Halyard::Core::ProcessOutputMode::Discard;
    const auto result = Process::Run(std::move(info), minutes(5));
    // A failed command becomes an exception carrying ffmpeg's error text, so a benchmark cannot go
    // on to time a clip that was not made.
    if (result.ExitCode != 0) throw std::runtime_error("ffmpeg failed: " + result.Error);
}

// Four seconds of 1080p60 H.264 with AAC, made once.
const std::string& File1080p60() {
    // If Run throws, the static stays uninitialised and the next call tries again.
    static const std::string path = [] {
        const std::string p = Folder() + "/1080p60.mp4";
        Run({"-y",
             "-v",
             "error",
             "-f",
             "lavfi",
             "-i",
             "testsrc2=size=1920x1080:rate=60:duration=4",
             "-f",
             "lavfi",
             "-i",
             "sine=frequency=800:sample_rate=48000:duration=4",
             "-c:v",
             "libx264",
             "-preset",
             "ultrafast",
             "-g",
             "60",
             "-b:v",
             "12M",
             "-pix_fmt",
             "yuv420p",
             "-c:a",
             "aac",
             "-ac",
             "2",
             p});
        return p;
    }();
    return path;
}

double ProcessCpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Cuts the rank down instead of rounding it: for 10 values, p = 0.99 gives 8.91 and so index
    // 8.
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// Release jitter: how long after the moment it may leave (its time less the 200 ms lead) each
// sample is handed out, and the reader's CPU time per second of media.
void BM_PacedPlayback(benchmark::State& state) {
    const std::string file = File1080p60();
    for (auto _ : state) {
        MediaReader reader(file, 0, 0, true);
        std::vector<double> lateness;
        MediaSample sample;
        // Read after the reader is constructed, so opening the file is not counted. RUSAGE_THREAD
        // covers this thread alone.
        const double cpuBefore = ProcessCpuSeconds(RUSAGE_THREAD);
        // The reader's clock starts with its first sample; so does ours.
        auto start = steady_clock::now();
        int64_t base = 0;
        bool first = true;
        while (reader.TryReadSample(false, {}, sample)) {
            const auto now = steady_clock::now();
            // Due times are relative to the first sample, so its timestamp and arrival become the
            // two zero points.
            if (first) {
                base = sample.Timestamp;
                start = now;
                first = false;
            }
            // All in microseconds. A sample 500000 after the base is due at 300000; handed out at
            // 300150, it is 150 late.
            const double due = static_cast<double>(sample.Timestamp - base - 200000);
            const double at = static_cast<double>(duration_cast<microseconds>(now - start).count());
            // Samples from the first 200 ms may leave at once and would show no pacing, so they
            // are left out, also from the samples counter.
            if (due > 0) lateness.push_back(at - due);
        }
        const double cpu = ProcessCpuSeconds(RUSAGE_THREAD) - cpuBefore;
        state.counters["jitter_p50_us"] = Percentile(lateness, 0.5);
        state.counters["jitter_p99_us"] = Percentile(lateness, 0.99);
        state.counters["cpu_ms_per_media_s"] = cpu * 1000 / kSeconds;
        state.counters["samples"] = static_cast<double>(lateness.size());
    }
}
BENCHMARK(BM_PacedPlayback)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file through ffmpeg's own real-time reading, copying to nowhere.
void BM_FfmpegReCopy(benchmark::State& state) {
    const std::string file = File1080p60();
    for (auto _ : state) {
        // Children are counted only once they have been waited for, and the total covers all of
        // them so far. The difference leaves this run alone.
        const double cpuBefore = ProcessCpuSeconds(RUSAGE_CHILDREN);
        // -re reads at the clip's own speed, so one run takes about four seconds; -c copy avoids
        // decoding.
        Run({"-v", "error", "-nostdin", "-re", "-i", "file:" + file, "-c", "copy", "-f", "null", "-"});
        const double cpu = ProcessCpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
        state.counters["cpu_ms_per_media_s"] = cpu * 1000 / kSeconds;
    }
}
BENCHMARK(BM_FfmpegReCopy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Thumbnail(benchmark::State& state) {
    // Fetched before the loop, so making the clip never counts as thumbnail time.
    const std::string file = File1080p60();
    for (auto _ : state) {
        int32_t length = 0;
        // The 220 matches scale=220 in the command below; change both together.
        auto image = ThumbnailGenerator::Create(file, 220, length);
        if (image.empty()) state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

// The converter command alone for the same frame (a tenth of four seconds), without the probe.
void BM_FfmpegThumbnailCommand(benchmark::State& state) {
    const std::string file = File1080p60();
    const std::string image = Folder() + "/bare.jpg";
    for (auto _ : state) {
        // -ss stands before -i, so ffmpeg seeks in the input instead of decoding up to that point.
        // The -2 keeps the aspect ratio with an even height: 123.75 becomes 124. -y lets each
        // iteration overwrite the same image.
        Run({"-v",
             "error",
             "-nostdin",
             "-y",
             "-ss",
             "00:00:00.400000",
             "-i",
             "file:" + file,
             "-frames:v",
             "1",
             "-an",
             "-vf",
             "scale=220:-2",
             "-f",
             "image2",
             "-update",
             "1",
             "-c:v",
             "mjpeg",
             "-q:v",
             "3",
             "file:" + image});
    }
}
BENCHMARK(BM_FfmpegThumbnailCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after the last benchmark, when nothing needs the clip any more. If no benchmark asked
    // for the folder, this call creates it and removes it again.
    std::filesystem::remove_all(Folder());
    return 0;
}
