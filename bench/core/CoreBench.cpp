// Hot paths of the core utilities, each with its heap allocations per operation after warm-up
// ("allocs/op"): the media paths must allocate nothing per frame.
#include <Halyard/Core/AsyncLock.h>
#include <Halyard/Core/CircularFrameBuffer.h>
#include <Halyard/Core/ConcurrentPool.h>
#include <Halyard/Core/DispatcherSlim.h>
#include <Halyard/Core/JsonHelper.h>
#include <Halyard/Core/PinnedBuffer.h>
#include <Halyard/Core/Property.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
// Raised by the replaced operators and read by Measure, which turns the growth during a timed loop
// into "allocs/op". It covers the whole process, so allocations on other threads would count too.
std::atomic<uint64_t> g_allocations{0};
}

// The replaced operators pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A request for zero bytes asks for one, because malloc(0) may return null and would then be
    // reported as bad_alloc.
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
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

using namespace Halyard::Core;

namespace {

// Runs the loop body, then reports allocations per iteration measured after a warm-up.
template <class F>
void Measure(benchmark::State& state, F&& body) {
    // The first 64 calls let queues, pools and buffers reach their working size, so one-time
    // growth stays out of the figure.
    for (int i = 0; i < 64; ++i) body();
    uint64_t before = g_allocations.load();
    int64_t n = 0;
    for (auto _ : state) {
        body();
        ++n;
    }
    // Averages over the iterations counted here: 10 allocations in 10000 iterations show as 0.001.
    // With no iterations the result is 0 instead of a division by zero.
    state.counters["allocs/op"] = n ? static_cast<double>(g_allocations.load() - before) / static_cast<double>(n) : 0;
}

void DispatcherPostAndRun(benchmark::State& state) {
    DispatcherSlim dispatcher;
    int counter = 0;
    Measure(state, [&] {
        dispatcher.Post([&counter] { ++counter; });
        dispatcher.RunCallbacks();
    });
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(DispatcherPostAndRun);

// Each new message allocates its 1 KiB payload, so a pool that built one instead of reusing one
// would show up in allocs/op.
struct Message {
    std::vector<uint8_t> payload = std::vector<uint8_t>(1024);
};

void PoolTakeAndAdd(benchmark::State& state) {
    ConcurrentPool<Message> pool(4);
    Measure(state, [&] {
        auto m = pool.Take();
        benchmark::DoNotOptimize(m->payload.data());
        // Handing the message back lets the next Take find it; otherwise each iteration would
        // drain the pool further.
        pool.Add(std::move(m));
    });
}
BENCHMARK(PoolTakeAndAdd);

void PinnedBufferEnsureCapacity(benchmark::State& state) {
    PinnedBuffer buffer;
    // Grown to 1 MiB first, so the 64 KiB requests in the loop measure the case where the capacity
    // is already there.
    buffer.EnsureCapacity(1 << 20);
    Measure(state, [&] { benchmark::DoNotOptimize(buffer.EnsureCapacity(65536)); });
}
BENCHMARK(PinnedBufferEnsureCapacity);

void FrameRingWriteAndRead(benchmark::State& state) {
    CircularFrameBuffer ring(960, 16);
    std::vector<uint8_t> frame(960, 1), out(960);
    Measure(state, [&] {
        ring.WriteData(frame.data(), 960);
        // A null result means there is no frame to read. One write and one read per iteration keep
        // the ring from filling up.
        if (const uint8_t* f = ring.ReadNextFrame()) std::copy(f, f + 960, out.begin());
    });
    state.SetBytesProcessed(state.iterations() * 960);
}
BENCHMARK(FrameRingWriteAndRead);

void AsyncLockUncontended(benchmark::State& state) {
    AsyncLock lock;
    // Disposing releases the lock within the iteration; without it the next Lock would meet a held
    // lock and the case would no longer be uncontended.
    Measure(state, [&] { lock.Lock().Dispose(); });
}
BENCHMARK(AsyncLockUncontended);

void AsyncLockUncontendedAsync(benchmark::State& state) {
    AsyncLock lock;
    Measure(state, [&] { lock.LockAsync().Get().Dispose(); });
}
BENCHMARK(AsyncLockUncontendedAsync);

class Sample : public BindableBase {
public:
    Property<bool> Mute{this, "Mute", false};
    Property<int> Bitrate{this, "Bitrate", 20};
    Property<float> Scale{this, "Scale", 1.0f};
    Property<std::string> Name{this, "Name", ""};
};

void SettingsWholeObjectRoundTrip(benchmark::State& state) {
    Sample sample, copy;
    // The four values differ from the defaults, so the round trip carries real content for a bool,
    // an int, a float and a string.
    sample.Mute = true;
    sample.Bitrate = 150;
    sample.Scale = 0.0635f;
    sample.Name = "Quest";
    Measure(state, [&] { JsonHelper::PopulateObject(JsonHelper::SerializerObject(sample), copy); });
}
BENCHMARK(SettingsWholeObjectRoundTrip);

void PropertySet(benchmark::State& state) {
    Sample sample;
    int i = 0;
    // Incrementing first gives each set a value different from the one before, so the benchmark
    // measures a change and not a repeated value.
    Measure(state, [&] { sample.Bitrate = ++i; });
}
BENCHMARK(PropertySet);

}  // namespace

BENCHMARK_MAIN();
