/*
 * Exercises streams made from observable properties and from events. Settings acts as the source:
 * its setters raise PropertyChanged, and a Recorder collects the values and any error the
 * resulting stream delivers. Subscribing to an observed property delivers its current value first,
 * so expected lists begin with the state at subscription, followed by later changes. FromEvent has
 * no current value and yields only what is raised while subscribed. Handler checks after Dispose
 * show that the subscription has let go of its source.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <Halyard/Core/Reactive/ObserveProperty.h>
#include <Halyard/Core/Reactive/Reactive.h>

#include "Recorder.h"

using namespace Halyard::Core;
using namespace Halyard::Core::Reactive;
using ReactiveTests::Recorder;

namespace {
class Settings : public BindableBase {
public:
    Property<int> Level{this, "Level", 1};
    Property<std::string> Name{this, "Name", "a"};

    // A hand-written property, notified by name as a custom setter would.
    int Custom() const { return _custom.load(); }
    void SetCustom(int v) {
        _custom = v;
        OnPropertyChanged("Custom");
    }

private:
    std::atomic<int> _custom{0};
};
}  // namespace

TEST(ReactiveObserveProperty, CurrentValueThenEveryChangeOfThatPropertyOnly) {
    Settings settings;
    // Changed before subscribing, so the first recorded value is 5, the current one, and not the
    // initial 1.
    settings.Level = 5;
    Recorder<int> r;
    auto sub = r.SubscribeTo(ObserveProperty(settings, settings.Level));
    settings.Name = "b";
    settings.Level = 6;
    settings.Level = 6;  // unchanged: no notification
    settings.Level = 7;
    EXPECT_EQ(r.Values(), (std::vector<int>{5, 6, 7}));
    sub->Dispose();
    settings.Level = 8;
    EXPECT_EQ(r.Values().size(), 3u);
    EXPECT_EQ(settings.PropertyChanged.HandlerCount(), 0u);
}

TEST(ReactiveObserveProperty, WorksWithAHandWrittenGetter) {
    Settings settings;
    Recorder<int> r;
    auto sub = r.SubscribeTo(ObserveProperty<int>(settings, "Custom", [&] { return settings.Custom(); }));
    settings.SetCustom(3);
    EXPECT_EQ(r.Values(), (std::vector<int>{0, 3}));
    sub->Dispose();
}

TEST(ReactiveObserveProperty, ThrowingGetterEndsTheStream) {
    Settings settings;
    Recorder<int> r;
    bool fail = false;
    // The getter runs at subscription while fail is still false and gives 1; the run caused by
    // SetCustom(1) is the one that throws.
    r.SubscribeTo(ObserveProperty<int>(settings, "Custom", [&]() -> int {
        if (fail) throw std::runtime_error("getter");
        return 1;
    }));
    fail = true;
    settings.SetCustom(1);
    // The stream has already ended with the error, so this change must leave the recorded list at
    // {1}.
    settings.SetCustom(2);
    EXPECT_EQ(r.Values(), (std::vector<int>{1}));
    EXPECT_EQ(r.ErrorMessage(), "getter");
}

TEST(ReactiveObserveProperty, LastValueIsTheLatestUnderConcurrentSetters) {
    Settings settings;
    std::mutex m;
    int last = -1;
    auto sub = ObserveProperty(settings, settings.Level).Subscribe([&](int v) {
        std::lock_guard lock(m);
        last = v;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Thread t writes t * 10000 up to t * 10000 + 1999, so thread 3 covers 30000 to 31999
            // and no two threads share a value. A stale last delivery therefore cannot match the
            // final Level by coincidence.
            for (int i = 0; i < 2000; ++i) settings.Level = t * 10000 + i;
        });
    for (auto& t : threads) t.join();
    sub->Dispose();
    std::lock_guard lock(m);
    EXPECT_EQ(last, settings.Level.Get());
}

TEST(ReactiveObserveProperty, CombinedObservationsEmitOnceAllHaveDeliveredAndOnEachChange) {
    Settings settings;
    Recorder<std::tuple<int, std::string>> r;
    auto sub = r.SubscribeTo(
        CombineLatest(ObserveProperty(settings, settings.Level), ObserveProperty(settings, settings.Name)));
    settings.Name = "z";
    using T = std::tuple<int, std::string>;
    // Level alone yields nothing; the first tuple appears when Name delivers its current "a".
    EXPECT_EQ(r.Values(), (std::vector<T>{T{1, "a"}, T{1, "z"}}));
    sub->Dispose();
}

TEST(ReactiveFromEvent, ValuesOfTheEventUntilDisposed) {
    Event<> clicked;
    Event<int> level;
    Event<int, std::string> pair;
    Recorder<Unit> clicks;
    Recorder<int> levels;
    Recorder<std::tuple<int, std::string>> pairs;
    auto a = clicks.SubscribeTo(FromEvent(clicked));
    auto b = levels.SubscribeTo(FromEvent(level));
    auto c = pairs.SubscribeTo(FromEvent(pair));
    clicked.Raise();
    clicked.Raise();
    level.Raise(4);
    pair.Raise(1, "x");
    a->Dispose();
    b->Dispose();
    c->Dispose();
    clicked.Raise();
    level.Raise(5);
    EXPECT_EQ(clicks.Values().size(), 2u);
    EXPECT_EQ(levels.Values(), (std::vector<int>{4}));
    EXPECT_EQ(pairs.Values(), (std::vector<std::tuple<int, std::string>>{{1, "x"}}));
    EXPECT_FALSE(clicked.HasHandlers());
}
