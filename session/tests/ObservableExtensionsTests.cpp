#include <gtest/gtest.h>

#include <Halyard/Core/Reactive/Subject.h>
#include <Halyard/Core/Task.h>
#include <Halyard/Streamer/Common/Extensions/ObservableExtensions.h>

#include <WaitUntil.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace Halyard::Core;
using namespace Halyard::Core::Reactive;
using Halyard::Streamer::Common::Extensions::ObservableExtensions;

namespace {
// Handlers add events from their own threads while the test polls, so both sides take the mutex.
// Get returns a copy, which can be compared without holding it.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    std::vector<std::string> Get() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// Dispose keeps no flag, so a second call would show as a second event; this is how the test sees
// that a resource is disposed once. The recorder must outlive the resource.
class Resource : public IDisposable {
public:
    Resource(int id, Recorder& r) : Id(id), _r(r) { _r.Add("make " + std::to_string(id)); }
    void Dispose() override { _r.Add("dispose " + std::to_string(Id)); }
    int Id;

private:
    Recorder& _r;
};

using Halyard::Testing::WaitUntil;
}  // namespace

TEST(ObservableExtensionsTests, SubscribeAsyncRunsHandlersOneAfterAnotherInOrder) {
    Subject<int> source;
    Recorder r;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    auto subscription = ObservableExtensions::SubscribeAsync<int>(source.AsObservable(), [&](int value) {
        return Task<>::Run([&, value] {
            if (running.fetch_add(1) != 0) overlapped = true;
            r.Add("start " + std::to_string(value));
            std::this_thread::sleep_for(std::chrono::milliseconds(value == 1 ? 60 : 5));
            r.Add("end " + std::to_string(value));
            running.fetch_sub(1);
        });
    });
    source.OnNext(1);
    source.OnNext(2);  // both arrive while the first run is still going
    source.OnNext(3);
    ASSERT_TRUE(WaitUntil([&] { return r.Get().size() == 6; }));
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(r.Get(), (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}));
    subscription->Dispose();
}

TEST(ObservableExtensionsTests, SubscribeAsyncWithoutValueRunsOncePerValue) {
    Subject<Unit> clicks;
    std::atomic<int> runs{0};
    auto subscription = ObservableExtensions::SubscribeAsync<Unit>(clicks.AsObservable(), std::function<Task<>()>([&] {
                                                                       runs++;
                                                                       return Task<>::CompletedTask();
                                                                   }));
    for (int i = 0; i < 5; ++i) clicks.OnNext({});
    EXPECT_TRUE(WaitUntil([&] { return runs == 5; }));
    subscription->Dispose();
}

TEST(ObservableExtensionsTests, SelectDisposeDisposesThePreviousBeforeMakingTheNextAndTheLastOnce) {
    Subject<int> source;
    Recorder r;
    auto resources = ObservableExtensions::SelectDispose<Resource, int>(
        source.AsObservable(), [&](const int& v) { return std::make_shared<Resource>(v, r); });
    auto subscription =
        resources.Subscribe([&](const std::shared_ptr<Resource>& res) { r.Add("got " + std::to_string(res->Id)); });
    source.OnNext(1);
    source.OnNext(2);
    subscription->Dispose();
    subscription->Dispose();
    EXPECT_EQ(r.Get(), (std::vector<std::string>{"make 1", "got 1", "dispose 1", "make 2", "got 2", "dispose 2"}));
}

TEST(ObservableExtensionsTests, SelectDisposeSelectorFailureEndsTheStreamAndNullArgumentsFail) {
    Subject<int> source;
    std::atomic<int> errors{0};
    auto resources = ObservableExtensions::SelectDispose<Resource, int>(
        source.AsObservable(), [](const int&) -> std::shared_ptr<Resource> { throw std::runtime_error("no capture"); });
    auto subscription = resources.Subscribe([](const auto&) {}, [&](std::exception_ptr) { errors++; });
    source.OnNext(1);
    source.OnNext(2);
    EXPECT_EQ(errors, 1);

    EXPECT_THROW((ObservableExtensions::SelectDispose<Resource, int>(
                     Observable<int>(), [](const int&) { return std::shared_ptr<Resource>(); })),
                 ArgumentException);
    EXPECT_THROW((ObservableExtensions::SelectDispose<Resource, int>(source.AsObservable(), nullptr)),
                 ArgumentException);
    EXPECT_THROW(ObservableExtensions::DisposeWith(MakeDisposable([] {}), static_cast<CompositeDisposable*>(nullptr)),
                 ArgumentException);
    CompositeDisposable composite;
    bool disposed = false;
    auto item = ObservableExtensions::DisposeWith(MakeDisposable([&] { disposed = true; }), &composite);
    EXPECT_NE(item, nullptr);
    composite.Dispose();
    EXPECT_TRUE(disposed);
}
