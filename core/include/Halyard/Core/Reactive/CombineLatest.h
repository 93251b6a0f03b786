#pragma once
// CombineLatest(a, b, ...): once every source has delivered a value, emits a tuple of the latest
// values on every later value of any source. Ends with the first error; completes when every
// source has completed, or as soon as a source completes without ever having delivered a value.
#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include <Halyard/Core/Reactive/Observable.h>

namespace Halyard::Core::Reactive {
namespace detail {

template <class... Ts>
class CombineLatestState final : public std::enable_shared_from_this<CombineLatestState<Ts...>> {
public:
    using Tuple = std::tuple<Ts...>;
    static constexpr size_t Count = sizeof...(Ts);

    explicit CombineLatestState(ObserverPtr<Tuple> downstream) : _downstream(std::move(downstream)) {}

    template <size_t I, class V>
    void Next(const V& value) {
        // Held while emitting so that tuples leave in the order their values arrived.
        std::lock_guard lock(_gate);
        if (_stopped) return;
        auto& slot = std::get<I>(_values);
        // Only the first value of a source raises the count. With two sources, 1 and 2 from the
        // first emit nothing; 9 from the second then emits (2, 9), and a later 3 from the first
        // emits (3, 9).
        if (!slot) ++_withValue;
        slot = value;
        if (_withValue == Count) Emit(std::index_sequence_for<Ts...>{});
    }
    void Error(std::exception_ptr error) {
        std::lock_guard lock(_gate);
        if (_stopped) return;
        // Set before the downstream call, so anything a source delivers during or after it is
        // ignored.
        _stopped = true;
        _downstream->OnError(error);
    }
    template <size_t I>
    void Completed() {
        std::lock_guard lock(_gate);
        if (_stopped || _completed[I]) return;
        _completed[I] = true;
        ++_completedCount;
        // A source that ends with an empty slot can never fill it, so no tuple could ever form.
        // One that ends after delivering keeps its last value in use for the others.
        if (_completedCount == Count || !std::get<I>(_values)) {
            _stopped = true;
            _downstream->OnCompleted();
        }
    }

private:
    template <size_t... I>
    void Emit(std::index_sequence<I...>) {
        // Dereferencing is valid because every slot is filled by now and none is ever emptied. The
        // tuple is a copy, so a nested Next cannot alter it while it is being delivered.
        Tuple tuple(*std::get<I>(_values)...);
        _downstream->OnNext(tuple);
    }

    // Recursive because a downstream handler may push into one of the sources on the same thread,
    // re-entering Next while the lock is held.
    std::recursive_mutex _gate;
    ObserverPtr<Tuple> _downstream;
    std::tuple<std::optional<Ts>...> _values;
    std::array<bool, Count> _completed{};
    size_t _withValue = 0;
    size_t _completedCount = 0;
    bool _stopped = false;
};

template <size_t I, class V, class... Ts>
class CombineLatestObserver final : public IObserver<V> {
public:
    explicit CombineLatestObserver(std::shared_ptr<CombineLatestState<Ts...>> state) : _state(std::move(state)) {}
    void OnNext(const V& value) override { _state->template Next<I>(value); }
    void OnError(std::exception_ptr error) override { _state->Error(error); }
    void OnCompleted() override { _state->template Completed<I>(); }

private:
    std::shared_ptr<CombineLatestState<Ts...>> _state;
};

template <class... Ts, size_t... I>
DisposablePtr SubscribeCombineLatest(const std::shared_ptr<CombineLatestState<Ts...>>& state,
                                     const std::tuple<Observable<Ts>...>& sources, std::index_sequence<I...>) {
    // The fold subscribes from left to right. A source that emits 1, 2, 3 while being subscribed
    // therefore contributes only 3 once a later source delivers.
    auto composite = std::make_shared<CompositeDisposable>();
    (composite->Add(std::get<I>(sources).SubscribeRaw(
         std::make_shared<CombineLatestObserver<I, std::tuple_element_t<I, std::tuple<Ts...>>, Ts...>>(state))),
     ...);
    return composite;
}

}  // namespace detail

template <class... Ts>
requires(sizeof...(Ts) >= 2) Observable<std::tuple<Ts...>> CombineLatest(Observable<Ts>... sources) {
    if ((!sources || ...)) throw ArgumentException("CombineLatest: a source is null");
    using Tuple = std::tuple<Ts...>;
    std::tuple<Observable<Ts>...> all(std::move(sources)...);
    return Observable<Tuple>([all](const ObserverPtr<Tuple>& downstream) -> DisposablePtr {
        auto state = std::make_shared<detail::CombineLatestState<Ts...>>(downstream);
        return detail::SubscribeCombineLatest(state, all, std::index_sequence_for<Ts...>{});
    });
}

}  // namespace Halyard::Core::Reactive
