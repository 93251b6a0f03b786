// The shape the capture pipeline gives these operators: observed settings combined, each
// combination turned into a resource that replaces the previous one, shared by two consumers that
// follow the latest resource's own streams.
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <Halyard/Core/Reactive/CombineLatest.h>
#include <Halyard/Core/Reactive/ObserveProperty.h>
#include <Halyard/Core/Reactive/Subject.h>

#include <WaitUntil.h>
#include "Recorder.h"

using namespace Halyard::Core;
using namespace Halyard::Core::Reactive;

namespace {

// Each property has a usable starting value, so subscribing to all three yields the combination
// {true, 1, 264} at once and the first session is made without any change.
class Settings : public BindableBase {
public:
    Property<bool> Audio{this, "Audio", true};
    Property<int> Monitor{this, "Monitor", 1};  // 0: no display
    Property<int> Codec{this, "Codec", 264};
};

// Collects lines from several threads under one mutex. Sessions keep a reference to it, so it must
// outlive them.
struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    void Add(std::string s) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(s));
    }
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex);
        // Empties the list while handing it over, so each check sees only the lines added since
        // the previous Take.
        return std::exchange(lines, {});
    }
};

// Stands in for a costly resource and records its own life in the log. Id tells sessions apart,
// and HasAudio is fixed at construction, so a change of the audio setting needs a new session.
class Session final : public IDisposable {
public:
    Session(Log& log, int id, bool audio) : _log(log), Id(id), HasAudio(audio) {
        _log.Add("make " + std::to_string(id));
    }
    void Dispose() override {
        // The atomic exchange lets exactly one caller do the teardown, even if two threads call at
        // once. A later call leaves a "disposed twice" line, which tests look for by the word
        // "twice".
        if (_disposed.exchange(true)) {
            _log.Add("disposed twice " + std::to_string(Id));
            return;
        }
        // Both streams are shut before the line is written, so a logged disposal means that they
        // are already closed.
        Frames.Dispose();
        Sound.Dispose();
        _log.Add("dispose " + std::to_string(Id));
    }
    bool IsDisposed() const { return _disposed; }

    Log& _log;
    const int Id;
    const bool HasAudio;
    Subject<int> Frames;
    Subject<int> Sound;

private:
    std::atomic<bool> _disposed{false};
};
using SessionPtr = std::shared_ptr<Session>;
using Halyard::Testing::WaitUntil;

// Each value becomes a resource; the previous one is disposed before the next is made.
template <class TSource>
Observable<SessionPtr> SelectResource(Observable<TSource> source, std::function<SessionPtr(const TSource&)> make) {
    return source
        .Select([make](const TSource& value) {
            // make and value are captured by value because this function runs at subscription,
            // when the selector's reference parameter may be gone.
            return Observable<SessionPtr>([make, value](const ObserverPtr<SessionPtr>& observer) -> DisposablePtr {
                auto resource = make(value);
                // Consumers receive the resource while this subscription is still being set up.
                // The stream does not complete, so the resource stays current until Switch moves
                // on or the chain is disposed.
                observer->OnNext(resource);
                // The resource itself serves as the subscription's disposable. When Switch drops
                // the previous inner stream it therefore disposes that resource, which gives the
                // order "dispose 1", then "make 2".
                return resource;
            });
        })
        .Switch();
}

// Holds the settings, the log and the results for one test. The handlers capture this, so the
// object must stay in place while subscribed. Members are destroyed in reverse order, so
// subscriptions goes before the vectors, log and settings that its handlers use.
struct Pipeline {
    Settings settings;
    Log log;
    int nextId = 1;
    std::vector<int> frames, sounds;
    CompositeDisposable subscriptions;

    void Build() {
        using Combo = std::tuple<bool, int, int>;
        // Combinations with monitor 0 are dropped before a resource is involved. Switch then sees
        // no new inner stream and the running session stays; filtering after SelectResource would
        // already have replaced it.
        auto combos =
            CombineLatest(ObserveProperty(settings, settings.Audio), ObserveProperty(settings, settings.Monitor),
                          ObserveProperty(settings, settings.Codec))
                .Where([](const Combo& c) { return std::get<1>(c) != 0; });
        // Replay(1) with RefCount gives the consumers one shared chain. The first subscriber
        // connects it and causes the session to be made; the second is handed that same session
        // from the replay. When the last one leaves, the chain is released and the session
        // disposed.
        auto sessions = SelectResource<Combo>(combos,
                                              [this](const Combo& c) {
                                                  auto s = std::make_shared<Session>(log, nextId++, std::get<0>(c));
                                                  log.Add("start " + std::to_string(s->Id));
                                                  return s;
                                              })
                            .Replay(1)
                            .RefCount();
        // Turns each session into its frame stream and follows the newest, so the consumer needs
        // no resubscription when the session is replaced.
        subscriptions.Add(sessions.Select([](const SessionPtr& s) { return s->Frames.AsObservable(); })
                              .Switch()
                              .Subscribe([this](int f) { frames.push_back(f); }));
        // Sessions without audio are filtered out before Switch, so this consumer stays on the
        // previous session's Sound. That stream was shut by the session's own Dispose and brings
        // nothing more.
        subscriptions.Add(sessions.Where([](const SessionPtr& s) { return s->HasAudio; })
                              .Select([](const SessionPtr& s) { return s->Sound.AsObservable(); })
                              .Switch()
                              .Subscribe([this](int a) { sounds.push_back(a); }));
    }
};

}  // namespace

TEST(ReactivePipeline, FirstResourceIsMadeOnceAndSharedByBothConsumers) {
    Pipeline p;
    std::vector<SessionPtr> seen;
    p.Build();
    EXPECT_EQ(p.log.Take(), (std::vector<std::string>{"make 1", "start 1"}));
    // One handler for each of the three observed properties. A separate chain for each consumer
    // would make it 6.
    EXPECT_EQ(p.settings.PropertyChanged.HandlerCount(), 3u) << "one connection for both consumers";
    p.subscriptions.Dispose();
    EXPECT_EQ(p.log.Take(), (std::vector<std::string>{"dispose 1"}));
    EXPECT_EQ(p.settings.PropertyChanged.HandlerCount(), 0u);
}

TEST(ReactivePipeline, ChangeDisposesThePreviousResourceBeforeMakingTheNextAndConsumersFollow) {
    Pipeline p;
    p.Build();
    // Discards "make 1" and "start 1" so that the next check covers only the change.
    p.log.Take();
    p.settings.Monitor = 2;
    EXPECT_EQ(p.log.Take(), (std::vector<std::string>{"dispose 1", "make 2", "start 2"}));
    p.settings.Monitor = 0;  // no display: nothing new, the current one stays
    EXPECT_TRUE(p.log.Take().empty());
    // Gives {false, 0, 264}, which the filter drops, but the new audio value is remembered.
    // Setting the monitor to 3 then yields {false, 3, 264} and a single replacement, session 3.
    p.settings.Audio = false;  // still no display
    p.settings.Monitor = 3;
    EXPECT_EQ(p.log.Take(), (std::vector<std::string>{"dispose 2", "make 3", "start 3"}));
    p.subscriptions.Dispose();
    EXPECT_EQ(p.log.Take(), (std::vector<std::string>{"dispose 3"}));
}

TEST(ReactivePipeline, ConsumersReceiveOnlyTheLatestResourcesStreams) {
    Pipeline q;
    // Keeps the sessions alive after the chain has disposed them, so the test can still publish on
    // an old one.
    std::vector<SessionPtr> made;
    using Combo = std::tuple<bool, int, int>;
    auto combos =
        CombineLatest(ObserveProperty(q.settings, q.settings.Audio), ObserveProperty(q.settings, q.settings.Monitor),
                      ObserveProperty(q.settings, q.settings.Codec));
    auto sessions = SelectResource<Combo>(combos,
                                          [&](const Combo& c) {
                                              auto s = std::make_shared<Session>(q.log, q.nextId++, std::get<0>(c));
                                              made.push_back(s);
                                              return s;
                                          })
                        .Replay(1)
                        .RefCount();
    std::vector<int> frames, sounds;
    q.subscriptions.Add(
        sessions.Select([](const SessionPtr& s) { return s->Frames.AsObservable(); }).Switch().Subscribe([&](int f) {
            frames.push_back(f);
        }));
    q.subscriptions.Add(sessions.Where([](const SessionPtr& s) { return s->HasAudio; })
                            .Select([](const SessionPtr& s) { return s->Sound.AsObservable(); })
                            .Switch()
                            .Subscribe([&](int a) { sounds.push_back(a); }));
    // Stops the test before made[0] is read if no session was made; a count of 2 would mean that
    // the consumers do not share one.
    ASSERT_EQ(made.size(), 1u);
    made[0]->Frames.OnNext(10);
    made[0]->Sound.OnNext(11);
    // The replacement happens within this assignment: session 1 is disposed and session 2 made
    // before the next line runs.
    q.settings.Audio = false;
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[0]->IsDisposed());
    made[0]->Frames.OnNext(99);  // a late frame of the old session goes nowhere
    made[1]->Frames.OnNext(20);
    made[1]->Sound.OnNext(98);  // no audio in this session: the audio consumer skipped it
    EXPECT_EQ(frames, (std::vector<int>{10, 20}));
    EXPECT_EQ(sounds, (std::vector<int>{11}));
    q.subscriptions.Dispose();
    EXPECT_TRUE(made[1]->IsDisposed());
    for (const auto& line : q.log.Take()) EXPECT_EQ(line.find("twice"), std::string::npos) << line;
}

TEST(ReactivePipeline, FramesOnTheirOwnThreadWhileSettingsChange) {
    // The encoder publishes frames on its own thread while the selection changes elsewhere: every
    // session is disposed exactly once, and once a newer session's frame has arrived no frame of
    // an older one follows.
    Settings settings;
    Log log;
    std::mutex madeMutex;
    std::vector<SessionPtr> made;
    std::atomic<int> next{1};
    using Combo = std::tuple<bool, int, int>;
    auto sessions = SelectResource<Combo>(CombineLatest(ObserveProperty(settings, settings.Audio),
                                                        ObserveProperty(settings, settings.Monitor),
                                                        ObserveProperty(settings, settings.Codec)),
                                          [&](const Combo& c) {
                                              auto s = std::make_shared<Session>(log, next++, std::get<0>(c));
                                              // The encoder thread reads the last element while
                                              // this thread may be adding one, and growth of the
                                              // vector could move its elements.
                                              std::lock_guard lock(madeMutex);
                                              made.push_back(s);
                                              return s;
                                          })
                        .Replay(1)
                        .RefCount();
    int stale = 0, newest = 0;
    // Atomic because waitForFrames reads it while frames are still arriving. The plain counters
    // above are read by the test only after the encoder thread has been joined.
    std::atomic<int> received{0};
    auto video = sessions
                     .Select([](const SessionPtr& s) {
                         // Pairs every frame with its session, since a bare frame value would not
                         // tell which session it came from.
                         return s->Frames.AsObservable().Select([s](int f) { return std::make_pair(s, f); });
                     })
                     .Switch()
                     .Subscribe([&](const std::pair<SessionPtr, int>& item) {
                         // With newest at 5, a frame from session 4 counts as stale, while further
                         // frames from session 5 do not.
                         if (item.first->Id < newest) ++stale;
                         newest = std::max(newest, item.first->Id);
                         ++received;
                     });
    std::atomic<bool> stop{false};
    std::thread encoder([&] {
        while (!stop) {
            SessionPtr current;
            {
                // The lock covers only the copy of the pointer. The copy keeps the session alive
                // if it is replaced meanwhile, and publishing outside the lock lets the next
                // session be added while a frame is being delivered.
                std::lock_guard lock(madeMutex);
                current = made.back();
            }
            current->Frames.OnNext(1);
        }
    });
    auto waitForFrames = [&] {
        // Waits until at least one more frame has arrived, so that switches happen amid real
        // traffic. The limit of 100000 turns keeps the test from hanging if no frame comes.
        const int seen = received.load();
        for (int spin = 0; spin < 100000 && received.load() == seen; ++spin) std::this_thread::yield();
    };
    // Starts at 2 because the monitor is already 1 and an equal value would not notify. The 98
    // changes replace the first session 98 times.
    for (int i = 2; i < 100; ++i) {
        waitForFrames();
        settings.Monitor = i;
    }
    stop = true;
    encoder.join();
    // This is the only subscription, so disposing it releases the shared chain and with it the
    // last session.
    video->Dispose();
    EXPECT_EQ(stale, 0);
    EXPECT_GT(received.load(), 0);
    for (const auto& line : log.Take()) EXPECT_EQ(line.find("twice"), std::string::npos) << line;
    std::lock_guard lock(madeMutex);
    for (const auto& s : made) EXPECT_TRUE(s->IsDisposed());
}

TEST(ReactivePipeline, DisposingDoesNotWaitForWorkInFlightUpstreamOfTheHandler) {
    // A setter's thread is inside the chain (making a resource) and waits for the thread that is
    // tearing the chain down, as a capture session's disposal waits for its encoder thread. The
    // teardown must get through the operators upstream of the handler without waiting for it.
    Settings settings;
    Log log;
    std::atomic<bool> inSelector{false}, release{false};
    using Combo = std::tuple<bool, int, int>;
    auto sessions = SelectResource<Combo>(CombineLatest(ObserveProperty(settings, settings.Audio),
                                                        ObserveProperty(settings, settings.Monitor),
                                                        ObserveProperty(settings, settings.Codec)),
                                          [&](const Combo& c) {
                                              // Only monitor 2 blocks. The first session is made
                                              // with monitor 1 during Subscribe on the test's own
                                              // thread, which must not get stuck here.
                                              if (std::get<1>(c) == 2) {
                                                  inSelector = true;
                                                  while (!release) std::this_thread::yield();
                                              }
                                              // The monitor number doubles as the session's Id, so
                                              // the one made by the blocked setter can be
                                              // recognised as 2 in the log.
                                              return std::make_shared<Session>(log, std::get<1>(c), true);
                                          })
                        .Replay(1)
                        .RefCount();
    auto consumer = sessions.Subscribe([](const SessionPtr&) {});
    std::thread setter([&] { settings.Monitor = 2; });
    while (!inSelector) std::this_thread::yield();
    std::atomic<bool> disposed{false};
    // Runs on its own thread so that a Dispose that blocks shows up as a flag left false, and the
    // test can still release the setter.
    std::thread teardown([&] {
        consumer->Dispose();
        disposed = true;
    });
    WaitUntil([&] { return disposed.load(); });
    // EXPECT lets the test go on after a failure. Returning here would leave the setter spinning
    // and destroy joinable threads, which ends the process.
    EXPECT_TRUE(disposed.load()) << "teardown waited for the setter's thread";
    // Must come before the joins, as the setter cannot leave the selector until it is set.
    release = true;
    teardown.join();
    setter.join();
    // Read after the setter has been joined, because session 2 is made and disposed on that thread
    // only once it is released.
    auto lines = log.Take();
    // The resource made after the teardown is disposed at once rather than left running.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "dispose 2");
}
