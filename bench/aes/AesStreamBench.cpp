// AES chunk stream throughput beside raw OpenSSL AES-256-CBC of the same sizes in the same run,
// and heap allocations per chunk once warmed up.
#include <Halyard/Core/Stream.h>
#include <Halyard/Networking/AesStream.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace Halyard;
using namespace Halyard::Networking;

namespace {
// Shared by the four allocating and freeing operators below and the benchmarks. A benchmark loads
// it after its warm-up and again after the timed loop, and the difference divided by the
// iterations becomes the allocations per chunk. It counts calls to operator new from whatever
// thread; memory taken directly with malloc does not show up.
std::atomic<uint64_t> g_allocations{0};
}

// Counting replacements of the global allocation functions, over malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    // Relaxed order is enough, because the counter is a plain total and publishes no other data
    // between threads.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be mistaken for exhausted memory, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms must be replaced as well, since the compiler may call them; free needs no size,
// so it is ignored.
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// Deterministic filler: the sum is cut to a byte, so with seed 2 index 0 gives 2, index 1 gives 15
// and index 20 gives 262 - 256 = 6.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

// Each call builds the same 32-byte key and 16-byte IV, so a reader can decrypt what a separate
// writer produced. EvpContext repeats these seeds to run the same cipher setup.
std::shared_ptr<Interfaces::AesCryptoProvider> Provider() {
    return std::make_shared<Interfaces::AesCryptoProvider>(Bytes(32, 1), Bytes(16, 2));
}

// Discards writes, like a socket that is never full.
class NullStream final : public Core::Stream {
public:
    size_t Read(std::span<uint8_t>) override { return 0; }
    void Write(std::span<const uint8_t> data) override { benchmark::DoNotOptimize(data.data()); }
};

// Serves a fixed byte image from its start, memcpy per read like a socket's receive copy.
class ReplayStream final : public Core::Stream {
public:
    // Keeps a reference, so the bytes must outlive the stream. StreamRead passes an image that
    // lives in ImageFor's static map.
    explicit ReplayStream(const std::vector<uint8_t>& data) : _data(data) {}
    size_t Read(std::span<uint8_t> buffer) override {
        // The cap keeps _position at or below the size, so the subtraction cannot wrap. With 10
        // bytes left and a buffer of 16, 10 are served, and the next read returns 0.
        size_t n = std::min(buffer.size(), _data.size() - _position);
        std::memcpy(buffer.data(), _data.data() + _position, n);
        _position += n;
        return n;
    }
    void Write(std::span<const uint8_t>) override {}
    void Rewind() { _position = 0; }

private:
    const std::vector<uint8_t>& _data;
    size_t _position = 0;
};

struct Figure {
    double bytesPerSecond = 0;
    double allocationsPerChunk = 0;
};
// Filled by Record under keys such as "raw-encrypt/1024" and read by PrintSummary. The library may
// call a benchmark several times while it looks for an iteration count; each call overwrites the
// entry, so the last one stands.
std::map<std::string, Figure> g_figures;

std::string Key(const char* what, size_t size) { return std::string(what) + "/" + std::to_string(size); }

// Throughput counts payload bytes, not the larger chunk, for the raw and the stream runs alike,
// which makes their ratio meaningful. For example, 1000 chunks of 65536 bytes in 0.05 s give about
// 1311 MB/s.
void Record(benchmark::State& state, const char* what, size_t size, double seconds, uint64_t allocations) {
    double chunks = static_cast<double>(state.iterations());
    Figure f{seconds > 0 ? chunks * double(size) / seconds : 0, chunks > 0 ? double(allocations) / chunks : 0};
    g_figures[Key(what, size)] = f;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.counters["allocs_per_chunk"] = f.allocationsPerChunk;
}

struct EvpContext {
    EvpContext(bool encrypt) : ctx(EVP_CIPHER_CTX_new()) {
        auto key = Bytes(32, 1), iv = Bytes(16, 2);
        EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
        // Without padding a decrypting update does not hold back its last block, so Run needs no
        // final call, but lengths must be multiples of 16.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
    }
    ~EvpContext() { EVP_CIPHER_CTX_free(ctx); }
    // The CBC state stays in ctx, so successive calls continue one chain. Input and output may be
    // the same buffer, as in RawEncrypt.
    void Run(const uint8_t* in, uint8_t* out, size_t n) {
        int len = 0;
        EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(n));
    }
    EVP_CIPHER_CTX* ctx;
};

using Clock = std::chrono::steady_clock;

void RawEncrypt(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    // The raw cipher handles as many bytes as the stream's whole chunk, so the framing is charged
    // to both sides of the comparison.
    const size_t chunk = AesStream::ChunkSize(size);
    EvpContext evp(true);
    auto buffer = Bytes(chunk, 3);
    auto start = Clock::now();
    for (auto _ : state) {
        evp.Run(buffer.data(), buffer.data(), chunk);
        benchmark::DoNotOptimize(buffer.data());
    }
    Record(state, "raw-encrypt", size, std::chrono::duration<double>(Clock::now() - start).count(), 0);
}

void StreamWrite(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    AesStream stream(std::make_shared<NullStream>(), Provider());
    auto payload = Bytes(size, 4);
    for (int i = 0; i < 4; ++i) stream.Write(payload);  // warm-up: transforms and buffer exist
    uint64_t before = g_allocations.load();
    auto start = Clock::now();
    for (auto _ : state) stream.Write(payload);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The allocation difference is worked out before Record's body runs, so the key string and map
    // entry built there are not counted.
    Record(state, "stream-write", size, seconds, g_allocations.load() - before);
}

// The chunks a reader decrypts: one chain of distinct chunks, enough to run for a while.
struct ReadImage {
    size_t chunks;
    std::vector<uint8_t> wire;
};
// Builds the image for a size once and reuses it. A std::map never moves its elements, so the
// returned reference stays valid while other sizes are added.
const ReadImage& ImageFor(size_t size) {
    static std::map<size_t, ReadImage> images;
    auto it = images.find(size);
    if (it != images.end()) return it->second;
    ReadImage image;
    // About 32 MiB of payload, but at least 64 chunks: 1 KiB gives 32768, 64 KiB gives 512, and 1
    // MiB gives 32, raised to 64.
    image.chunks = std::max<size_t>(64, (32u << 20) / size);
    auto sink = std::make_shared<Core::MemoryStream>();
    AesStream writer(sink, Provider());
    auto payload = Bytes(size, 5);
    for (size_t i = 0; i < image.chunks; ++i) writer.Write(payload);
    image.wire = sink->Data();
    return images.emplace(size, std::move(image)).first->second;
}

void RawDecryptPlusCopy(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    const ReadImage& image = ImageFor(size);
    const size_t chunk = AesStream::ChunkSize(size);
    EvpContext evp(false);
    // An update may need room for a block beyond its input, hence the 16 extra bytes.
    std::vector<uint8_t> plain(chunk), out(size + 16);
    size_t index = 0;
    auto start = Clock::now();
    // The one copy is the receive copy a socket read makes of the cipher bytes; decryption then
    // writes the plaintext where it is wanted. (Decrypting straight from the wire image and
    // copying afterwards would model a read that never leaves the kernel's buffer.)
    for (auto _ : state) {
        std::memcpy(plain.data(), image.wire.data() + index * chunk, chunk);
        evp.Run(plain.data(), out.data(), size / 16 * 16);
        benchmark::DoNotOptimize(out.data());
        // After the last chunk the index returns to 0. The plaintext is not checked here, so the
        // cipher chain need not line up across the wrap.
        index = (index + 1) % image.chunks;
    }
    Record(state, "raw-decrypt+copy", size, std::chrono::duration<double>(Clock::now() - start).count(), 0);
}

void StreamRead(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    const ReadImage& image = ImageFor(size);
    auto inner = std::make_shared<ReplayStream>(image.wire);
    auto reader = std::make_unique<AesStream>(inner, Provider());
    std::vector<uint8_t> out(size);
    reader->Read(out);  // warm-up
    // The warm-up read used up chunk 0, and a reader has to take the chain in order.
    size_t index = 1;
    uint64_t allocations = 0;
    double seconds = 0;
    auto start = Clock::now();
    uint64_t before = g_allocations.load();
    for (auto _ : state) {
        // At 1 MiB the image has 64 chunks: 63 iterations read chunks 1 to 63, and the 64th comes
        // here first. Time and allocations are added up per segment, closed before the new reader
        // is made and reopened after its warm-up read.
        if (index == image.chunks) {
            // The chain is used up: start a new reader outside the figures.
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
            allocations += g_allocations.load() - before;
            state.PauseTiming();
            inner->Rewind();
            reader = std::make_unique<AesStream>(inner, Provider());
            reader->Read(out);
            index = 1;
            state.ResumeTiming();
            before = g_allocations.load();
            start = Clock::now();
        }
        if (reader->Read(out) != size) state.SkipWithError("short read");
        benchmark::DoNotOptimize(out.data());
        ++index;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    allocations += g_allocations.load() - before;
    Record(state, "stream-read", size, seconds, allocations);
}

// Used for registration and for the summary, so each row has its benchmarks. The sizes are
// multiples of 16, as the unpadded raw decryption expects.
constexpr int64_t Sizes[] = {1024, 64 * 1024, 1024 * 1024};

void Register() {
    for (int64_t s : Sizes) {
        benchmark::RegisterBenchmark("RawEncrypt", RawEncrypt)->Arg(s);
        benchmark::RegisterBenchmark("AesStreamWrite", StreamWrite)->Arg(s);
        benchmark::RegisterBenchmark("RawDecryptPlusCopy", RawDecryptPlusCopy)->Arg(s);
        benchmark::RegisterBenchmark("AesStreamRead", StreamRead)->Arg(s);
    }
}

void PrintSummary() {
    std::printf("\nAesStream against raw AES-256-CBC (same run)\n");
    std::printf("%-8s %14s %14s %7s   %14s %14s %7s   %s\n", "payload", "raw enc MB/s", "write MB/s", "ratio",
                "raw dec+copy", "read MB/s", "ratio", "allocs/chunk (write, read)");
    for (int64_t s : Sizes) {
        // Looking up a benchmark that a filter left out inserts a zero Figure, so its columns
        // print 0 and the ratios guard against dividing by it.
        auto fig = [&](const char* w) { return g_figures[Key(w, size_t(s))]; };
        double re = fig("raw-encrypt").bytesPerSecond / 1e6, sw = fig("stream-write").bytesPerSecond / 1e6;
        double rd = fig("raw-decrypt+copy").bytesPerSecond / 1e6, sr = fig("stream-read").bytesPerSecond / 1e6;
        std::string label = s >= 1 << 20 ? std::to_string(s >> 20) + " MiB" : std::to_string(s >> 10) + " KiB";
        std::printf("%-8s %14.0f %14.0f %7.2f   %14.0f %14.0f %7.2f   %.2f, %.2f\n", label.c_str(), re, sw,
                    re > 0 ? sw / re : 0, rd, sr, rd > 0 ? sr / rd : 0, fig("stream-write").allocationsPerChunk,
                    fig("stream-read").allocationsPerChunk);
    }
    std::printf("targets: write ratio >= 0.90 at 1 MiB, read ratio >= 0.90, 0 allocations per chunk\n");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Has to follow the run, because the table is built from what Record stored.
    PrintSummary();
    return 0;
}
