// Frames written by NetVideoClient::WriteFrame through the AES chunk stream over loopback TCP and
// read by the headset library, beside raw TCP loopback carrying the same bytes in the same run.
// Reports MB/s, p50/p99 write-to-read latency per frame and heap allocations per frame.
#include <Halyard/Networking/AesStream.h>
#include <Halyard/Networking/NetVideoClient.h>
#include <Halyard/Networking/SocketStream.h>
#include <Halyard/Networking/Testing/FreePort.h>
#include <Halyard/Testing/Headset/MediaPacketReaders.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace {
// Measures what one video frame costs on its way through the encrypted channel, with plain TCP as
// the yardstick. Both benchmarks have the same shape: the benchmark thread stamps a frame with the
// steady clock and writes it, a reader thread subtracts that stamp on arrival, and an atomic count
// of received frames tells the writer when the log may be read. The replaced allocation operators
// add to one process-wide counter, so the per-frame figure of the AES benchmark covers the reading
// side as well as the writing side.
std::atomic<uint64_t> g_allocations{0};
}

// Counting replacements of the global allocation functions; malloc and free pair up underneath.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A request for zero bytes becomes one byte, because malloc(0) may return null and null here
    // has to mean that memory ran out.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
// Forwards to the single-object operator, so an array allocation is counted once.
void* operator new[](size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

using namespace Halyard;
using namespace Halyard::Networking;
using Halyard::Networking::Testing::FreePort;
using Clock = std::chrono::steady_clock;

namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Each end calls this for a provider of its own; the fixed key and IV are what let one decrypt the
// other.
std::shared_ptr<Interfaces::AesCryptoProvider> BenchAes() {
    std::vector<uint8_t> key(32, 0x5c), iv(16, 0x3a);
    return std::make_shared<Interfaces::AesCryptoProvider>(key, iv);
}

// Collects per-frame latencies on the reading thread into storage made before the run.
struct LatencyLog {
    explicit LatencyLog(size_t capacity) { samples.reserve(capacity); }
    void Add(int64_t ns) {
        if (samples.size() < samples.capacity()) samples.push_back(ns);
    }
    void Report(benchmark::State& state) {
        if (samples.empty()) return;
        std::sort(samples.begin(), samples.end());
        auto at = [&](double q) {
            return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))];
        };
        state.counters["p50_us"] = at(0.50) / 1000.0;
        state.counters["p99_us"] = at(0.99) / 1000.0;
    }
    std::vector<int64_t> samples;
};

constexpr size_t kMaxFrames = 1 << 16;

void VideoChannelAes(benchmark::State& state) {
    const size_t frameSize = static_cast<size_t>(state.range(0));
    int port = FreePort();
    NetVideoClient client({IPAddress::Any(), port});
    // Started before the socket below connects and waited for only afterwards, because this same
    // thread plays the peer.
    auto connect = client.ConnectToLocalPeerAsync(BenchAes(), IPAddress::Any(), {}, port, true);
    auto socket = Socket::CreateTcp();
    socket->Connect({IPAddress::Loopback(), port}, 5000);
    connect.Get();
    auto headset = std::make_shared<AesStream>(std::make_shared<SocketStream>(socket), BenchAes());

    std::vector<uint8_t> frame(frameSize, 0xab);
    LatencyLog latencies(kMaxFrames);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
    std::thread reader([&] {
        Halyard::Testing::Headset::VideoChannelReader videoReader(true);
        Halyard::Testing::Headset::VideoPacket packet;
        try {
            while (!stop) {
                videoReader.Read(*headset, packet);
                FrameMetadataV2 metadata;
                std::memcpy(&metadata, packet.Header.data(), sizeof metadata);
                // Works only because both threads read the same steady clock in one process; a
                // frame without a positive stamp gives no sample.
                if (metadata.Timestamp > 0) latencies.Add(NowNs() - metadata.Timestamp);
                // Counted after the sample is stored, so a writer that sees the count may touch
                // the log.
                received.fetch_add(1);
            }
        } catch (const std::exception&) {
        }
    });

    FrameMetadataV2 metadata(0, 0, StreamingSource::Desktop, 0, 0, 0, false);
    // WriteFrame receives a bare pointer, so this field is the only place the frame's size is
    // passed.
    metadata.DataLength = static_cast<int32_t>(frameSize);
    // Warm-up: buffers grow to the frame size on both ends.
    for (int i = 0; i < 8; ++i) client.WriteFrame(metadata, frame.data());
    while (received < 8) std::this_thread::yield();
    // Clearing keeps the reserved capacity, and the reader has finished with all eight warm-up
    // frames by now.
    latencies.samples.clear();

    uint64_t frames = 0;
    uint64_t allocationsBefore = g_allocations.load();
    // Frames go out back to back without waiting for the reader, so a latency includes time spent
    // queued behind earlier frames.
    for (auto _ : state) {
        metadata.Timestamp = NowNs();
        metadata.FrameIndex = static_cast<int32_t>(frames++);
        client.WriteFrame(metadata, frame.data());
    }
    while (received < frames + 8) std::this_thread::yield();
    // Read before the counters are filled in, since reporting allocates too.
    uint64_t allocations = g_allocations.load() - allocationsBefore;
    state.SetBytesProcessed(static_cast<int64_t>(frames * frameSize));
    state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocations) / frames : 0;
    latencies.Report(state);

    stop = true;
    client.WriteFrame(metadata, frame.data());  // wakes the reader
    client.Disconnect();
    reader.join();
    socket->Dispose();
}

// The same bytes per frame (type, 160-byte header, data) over a bare loopback connection.
void RawTcp(benchmark::State& state) {
    // For the 32 KiB case this is 1 + 160 + 32768 = 32929 bytes on the wire.
    const size_t packetSize = 1 + 160 + static_cast<size_t>(state.range(0));
    auto listener = Socket::CreateTcp();
    listener->Bind({IPAddress::Loopback(), 0});
    listener->Listen();
    auto writer = Socket::CreateTcp();
    // Without this, Nagle's algorithm could hold back the tail of a packet and inflate the
    // latency.
    writer->SetNoDelay(true);
    writer->Connect({IPAddress::Loopback(), listener->LocalEndPoint()->Port}, 5000);
    auto readSocket = listener->Accept();

    std::vector<uint8_t> packet(packetSize, 0xab);
    LatencyLog latencies(kMaxFrames);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
    std::thread reader([&] {
        SocketStream stream(readSocket);
        std::vector<uint8_t> in(packetSize);
        try {
            while (!stop) {
                stream.ReadExactly(in);
                int64_t sent;
                std::memcpy(&sent, in.data() + 1, sizeof sent);
                if (sent > 0) latencies.Add(NowNs() - sent);
                received.fetch_add(1);
            }
        } catch (const std::exception&) {
        }
    });
    uint64_t frames = 0;
    for (auto _ : state) {
        int64_t now = NowNs();
        // The stamp sits just after the type byte, where the reader copies it from.
        std::memcpy(packet.data() + 1, &now, sizeof now);
        writer->SendAll(packet);
        ++frames;
    }
    while (received < frames) std::this_thread::yield();
    // Counts the payload without the 161 extra bytes, which keeps the rate comparable with the AES
    // benchmark.
    state.SetBytesProcessed(static_cast<int64_t>(frames * static_cast<size_t>(state.range(0))));
    latencies.Report(state);
    stop = true;
    // The reader may be blocked in ReadExactly and checks the flag only between packets, so it
    // needs one more whole packet.
    writer->SendAll(packet);
    writer->Dispose();
    reader.join();
    readSocket->Dispose();
    listener->Dispose();
}

}  // namespace

// Wall time is used because much of the work happens on the reader thread, which the benchmark
// thread's CPU time would leave out.
BENCHMARK(VideoChannelAes)->Arg(32 << 10)->Arg(256 << 10)->Arg(2 << 20)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(RawTcp)->Arg(32 << 10)->Arg(256 << 10)->Arg(2 << 20)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
