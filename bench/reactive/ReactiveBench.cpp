// Per-item cost of the reactive paths the streamer uses per frame and per audio chunk, against a
// plain Event raise (the floor: one handler call through std::function).
#include <atomic>
#include <cstdint>
#include <utility>

#include <benchmark/benchmark.h>

#include <Halyard/Core/Event.h>
#include <Halyard/Core/Reactive/Reactive.h>

using namespace Halyard::Core;
using namespace Halyard::Core::Reactive;

namespace {
using Frame = std::pair<int64_t, const uint8_t*>;
const uint8_t kBytes[16] = {};
}  // namespace

static void EventRaise(benchmark::State& state) {
    Event<const Frame&> event;
    int64_t sum = 0;
    auto sub = event.Subscribe([&](const Frame& f) { sum += f.first; });
    int64_t i = 0;
    for (auto _ : state) event.Raise(Frame{i++, kBytes});
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(EventRaise);

static void SubjectSubscribe(benchmark::State& state) {
    Subject<Frame> subject;
    int64_t sum = 0;
    auto sub = subject.AsObservable().Subscribe([&](const Frame& f) { sum += f.first; });
    int64_t i = 0;
    for (auto _ : state) subject.OnNext(Frame{i++, kBytes});
    benchmark::DoNotOptimize(sum);
    sub->Dispose();
}
BENCHMARK(SubjectSubscribe);

// The video consumer: the shared, replayed session's frame subject, switched to, with a writer.
static void FramePathThroughSwitch(benchmark::State& state) {
    Subject<Frame> frames;
    Subject<int> sessions;
    int64_t sum = 0;
    auto shared = sessions.AsObservable().Replay(1).RefCount();
    auto sub = shared.Select([&](int) { return frames.AsObservable(); })
                   .Switch()
                   .Do([&](const Frame& f) { sum += f.first; })
                   .Subscribe([](const Frame&) {}, [](std::exception_ptr) {});
    sessions.OnNext(1);
    int64_t i = 0;
    for (auto _ : state) frames.OnNext(Frame{i++, kBytes});
    benchmark::DoNotOptimize(sum);
    sub->Dispose();
}
BENCHMARK(FramePathThroughSwitch);

// Values handed to a dedicated thread, as a binding observed on another thread.
static void ObserveOnEventLoop(benchmark::State& state) {
    auto loop = std::make_shared<EventLoopScheduler>("BenchLoop");
    Subject<int64_t> subject;
    std::atomic<int64_t> received{0};
    auto sub = subject.AsObservable().ObserveOn(loop).Subscribe(
        [&](int64_t) { received.fetch_add(1, std::memory_order_relaxed); });
    int64_t sent = 0;
    for (auto _ : state) subject.OnNext(sent++);
    while (received.load() < sent) {
    }
    sub->Dispose();
    loop->Dispose();
}
BENCHMARK(ObserveOnEventLoop);

BENCHMARK_MAIN();
