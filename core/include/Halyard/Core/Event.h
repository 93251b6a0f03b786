/*
 * Keeps a list of handlers and calls them one after another when the event is raised. Subscribing
 * adds an entry to a shared state and hands back a movable handle that owns the subscription. The
 * handle refers to that state only weakly, so it may outlive the event. Raising copies the list
 * under the mutex and calls handlers after releasing it, while an atomic flag in the entry tells a
 * raise in progress that a handler has been removed.
 */
#pragma once
// Event<Args...>: handlers run on the raising thread; Subscribe returns a Subscription that
// unsubscribes when destroyed. A handler may unsubscribe itself (or others) while being raised.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <Halyard/Core/Disposable.h>

namespace Halyard::Core {

namespace detail {
struct EventEntryBase {
    std::atomic<bool> active{true};
    virtual ~EventEntryBase() = default;
};
struct EventStateBase {
    virtual ~EventStateBase() = default;
    virtual void Remove(EventEntryBase* entry) = 0;
};
}  // namespace detail

class Subscription final : public IDisposable {
public:
    Subscription() = default;
    Subscription(std::weak_ptr<detail::EventStateBase> state, std::shared_ptr<detail::EventEntryBase> entry)
        : _state(std::move(state)), _entry(std::move(entry)) {}
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            // Ends the subscription held so far; merely overwriting the pointers would leave its
            // handler in the event's list with no handle to remove it.
            Dispose();
            _state = std::move(other._state);
            _entry = std::move(other._entry);
        }
        return *this;
    }
    ~Subscription() override { Dispose(); }

    void Dispose() override {
        // Moving the entry out first makes a second call, or one on a moved-from or detached
        // handle, return at the next line.
        auto entry = std::move(_entry);
        if (!entry) return;
        // Cleared before removal because a running Raise may hold a snapshot that still contains
        // this entry.
        entry->active = false;
        if (auto state = _state.lock()) state->Remove(entry.get());
        _state.reset();
    }
    // Keeps the handler subscribed for the life of the event (for handlers that never unsubscribe).
    void Detach() {
        // The event's list still owns the entry; with no entry here, the destructor's Dispose does
        // nothing.
        _entry.reset();
        _state.reset();
    }
    bool IsActive() const { return _entry && _entry->active; }

private:
    std::weak_ptr<detail::EventStateBase> _state;
    std::shared_ptr<detail::EventEntryBase> _entry;
};

template <class... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    Event() : _state(std::make_shared<State>()) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    [[nodiscard]] Subscription Subscribe(Handler handler) const {
        auto entry = std::make_shared<Entry>();
        entry->handler = std::move(handler);
        {
            std::lock_guard lock(_state->mutex);
            _state->entries.push_back(entry);
        }
        return Subscription(_state, entry);
    }

    // Subscribes for the life of the event.
    void SubscribeForever(Handler handler) const { Subscribe(std::move(handler)).Detach(); }

    void Raise(Args... args) const {
        std::vector<std::shared_ptr<Entry>> snapshot;
        {
            std::lock_guard lock(_state->mutex);
            snapshot = _state->entries;
        }
        // The snapshot keeps entries alive and the mutex is free, so handlers may subscribe or
        // unsubscribe. One added now first runs at the next raise. An exception from a handler
        // leaves Raise and skips the rest.
        for (auto& entry : snapshot)
            if (entry->active) entry->handler(args...);
    }
    void operator()(Args... args) const { Raise(args...); }

    size_t HandlerCount() const {
        std::lock_guard lock(_state->mutex);
        return _state->entries.size();
    }
    bool HasHandlers() const { return HandlerCount() != 0; }
    void Clear() {
        std::lock_guard lock(_state->mutex);
        // Stops raises already under way from calling these handlers and makes IsActive false on
        // their subscriptions.
        for (auto& e : _state->entries) e->active = false;
        _state->entries.clear();
    }

private:
    struct Entry : detail::EventEntryBase {
        Handler handler;
    };
    struct State : detail::EventStateBase {
        std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;
        void Remove(detail::EventEntryBase* entry) override {
            std::lock_guard lock(mutex);
            std::erase_if(entries, [entry](const auto& e) { return e.get() == entry; });
        }
    };
    std::shared_ptr<State> _state;
};

}  // namespace Halyard::Core
