// The desktop frame path end to end: the fake capture publishes 200 KiB frames at 120 fps on its
// encoder thread; StreamerManager's writer sends each through the video channel (AES, loopback TCP)
// to the emulated headset. Reported: capture-timestamp to last-byte-received latency (p50, p99)
// and heap allocations per frame on the encoder thread in steady state. The same run measures the
// bare channel (one AES-encrypted 200 KiB write and read over loopback) as the limit to compare with.
// The media records first: they name ::Kestrel::VR unqualified, which the shared records' Halyard::Kestrel
// namespace would hide (name lookup of Kestrel).
#include <Halyard/Networking/FrameMetadata.h>
#include <Halyard/Networking/FrameMetadataV2.h>
#include <Halyard/Networking/Testing/FreePort.h>
#include <benchmark/benchmark.h>

#include <Halyard/Core/Stream.h>
#include <Halyard/Interfaces/AesCryptoProvider.h>
#include <Halyard/Networking/AesStream.h>
#include <Halyard/Streamer/Common/Managers/StreamerManager.h>
#include <Halyard/Streamer/Common/Settings/DynamicSettings.h>
#include <Halyard/Testing/HeadsetEmulator/HeadsetEmulator.h>
#include <Halyard/Testing/SessionHost/SessionHost.h>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <thread>

namespace {

std::atomic<long long> g_encoderAllocations{0};
std::atomic<bool> g_counting{false};

bool OnEncoderThread() {
    thread_local int state = -1;
    if (state < 0) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        state = std::strcmp(name, "FakeEncoder") == 0 ? 1 : 0;
    }
    return state == 1;
}

}  // namespace

// g++ pairs the replaced operators with the inlined malloc/free and warns wrongly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed) && OnEncoderThread()) g_encoderAllocations++;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace Halyard;
using namespace std::chrono_literals;

struct Session {
    std::unique_ptr<Testing::SessionHost::SessionHost> host;
    std::unique_ptr<Testing::HeadsetEmulator::HeadsetEmulator> headset;
};

Session* Start() {
    auto* s = new Session();
    // A block of ports of its own, away from the streamer's defaults and from every port another
    // test holds or the system hands out, so a session elsewhere on the machine never answers
    // this one.
    int b = Networking::Testing::FreePortBlock();
    Testing::SessionHost::SessionHostOptions options;
    options.Account = "Bench.Account." + std::to_string(::getpid());
    options.Connection.MessagingPort = b;
    options.Connection.DataPort = b + 10;
    options.Connection.VideoPort = b + 20;
    options.Connection.AudioPort = b + 30;
    options.Connection.ServerMessagingPort = b + 1;
    options.Connection.ServerDataPort = b + 11;
    options.Connection.ServerVideoPort = b + 21;
    options.Connection.ServerAudioPort = b + 31;
    options.DiscoveryPort = b + 40;
    {
        options.StreamAudio = false;
        options.AutoAdjustBitrate = false;
        options.Capture.FrameBytes = 200 * 1024;
        options.Capture.FramesPerSecond = 120;
        s->host = std::make_unique<Testing::SessionHost::SessionHost>(options);
        s->host->Start();
        if (!s->host->Log->WaitForCount("SetIcon(1)", 1, 30s)) throw std::runtime_error("no server connection");
        Testing::HeadsetEmulator::HeadsetEmulatorOptions headsetOptions;
        headsetOptions.AccountId = "bench.account." + std::to_string(::getpid());
        headsetOptions.CheckPatterns = false;
        headsetOptions.StreamerPorts = {b, b + 10, b + 20, b + 30};
        headsetOptions.DiscoveryPort = b + 40;
        headsetOptions.LocalPorts = {b + 41, b + 42, b + 43, b + 44};
        s->headset = std::make_unique<Testing::HeadsetEmulator::HeadsetEmulator>(headsetOptions);
        auto computer = s->headset->Discover(20s);
        if (!computer) throw std::runtime_error("discovery failed");
        s->headset->ConnectLocal(*computer);
        s->headset->RunSession();
        if (!s->headset->WaitFor([](const auto& st) { return st.Frames >= 60; }, 30s))
            throw std::runtime_error("no frames arrived");
    }
    return s;
}

void BM_DesktopFramePath(benchmark::State& state) {
    static Session* running = nullptr;
    static std::string failure;
    if (!running && failure.empty()) {
        try {
            running = Start();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!running) {
        state.SkipWithError(failure.c_str());
        return;
    }
    auto& session = *running;
    for (auto _ : state) {
        auto before = session.headset->Stats();
        auto allocationsBefore = g_encoderAllocations.load();
        g_counting = true;
        std::this_thread::sleep_for(2s);
        g_counting = false;
        auto after = session.headset->Stats();
        auto frames = after.Frames - before.Frames;
        std::vector<int64_t> window(after.LatenciesNs.begin() + static_cast<long>(before.LatenciesNs.size()),
                                    after.LatenciesNs.end());
        auto summary = Testing::HeadsetEmulator::Summarize(window);
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["p50_us"] = summary.P50Us;
        state.counters["p99_us"] = summary.P99Us;
        state.counters["max_us"] = summary.MaxUs;
        state.counters["allocs_per_frame"] =
            frames > 0
                ? static_cast<double>(g_encoderAllocations.load() - allocationsBefore) / static_cast<double>(frames)
                : 0;
        state.counters["MB_per_s"] = static_cast<double>(after.FrameBytes - before.FrameBytes) / 2.0 / 1e6;
    }
}
BENCHMARK(BM_DesktopFramePath)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The limit: one 200 KiB chunk encrypted and written to a loopback socket, read and decrypted on
// the other end, with no session in between.
void BM_BareAesLoopbackFrame(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    std::vector<uint8_t> key(32, 7), iv(16, 9);
    auto provider = std::make_shared<Interfaces::AesCryptoProvider>(key, iv);
    struct FdStream : Core::Stream {
        int fd;
        explicit FdStream(int f) : fd(f) {}
        size_t Read(std::span<uint8_t> b) override {
            auto n = ::recv(fd, b.data(), b.size(), 0);
            return n > 0 ? static_cast<size_t>(n) : 0;
        }
        void Write(std::span<const uint8_t> d) override {
            size_t off = 0;
            while (off < d.size()) {
                auto n = ::send(fd, d.data() + off, d.size() - off, MSG_NOSIGNAL);
                if (n <= 0) throw std::runtime_error("send failed");
                off += static_cast<size_t>(n);
            }
        }
        void Dispose() override {}
    };
    Networking::AesStream writer(std::make_shared<FdStream>(fds[0]), provider);
    Networking::AesStream reader(std::make_shared<FdStream>(fds[1]), provider);
    std::vector<uint8_t> frame(200 * 1024, 0x5A), received(frame.size());
    // One reader thread for the whole run, as the headset has; each iteration is one frame from
    // the write's start to its last byte read.
    std::atomic<long long> framesRead{0};
    std::atomic<bool> done{false};
    std::thread readerThread([&] {
        while (!done) {
            size_t got = 0;
            while (got < received.size()) {
                auto n = reader.Read(std::span<uint8_t>(received.data() + got, received.size() - got));
                if (n == 0) return;
                got += n;
            }
            framesRead++;
        }
    });
    std::vector<int64_t> latencies;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto target = framesRead.load() + 1;
        writer.Write(frame);
        while (framesRead.load() < target) std::this_thread::yield();
        latencies.push_back(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    }
    done = true;
    ::shutdown(fds[0], SHUT_RDWR);
    ::shutdown(fds[1], SHUT_RDWR);
    readerThread.join();
    auto summary = Testing::HeadsetEmulator::Summarize(latencies);
    state.counters["p50_us"] = summary.P50Us;
    state.counters["p99_us"] = summary.P99Us;
    ::close(fds[0]);
    ::close(fds[1]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_BareAesLoopbackFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::cout.flush();
    std::_Exit(0);  // the session's managers live for the process
}
