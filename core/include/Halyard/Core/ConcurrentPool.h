#pragma once
// An unbounded pool of reusable objects: Take hands out an idle item or makes a new one, Add keeps
// every item it is given. Safe from any number of threads; no order of reuse is promised.
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include <Halyard/Core/Exceptions.h>

namespace Halyard::Core {

// The thread-safe collection a pool keeps its idle items in.
template <class T>
class IPoolCollection {
public:
    virtual ~IPoolCollection() = default;
    virtual void Add(std::unique_ptr<T> item) = 0;
    // Null when empty.
    virtual std::unique_ptr<T> TryTake() = 0;
    virtual size_t Count() const = 0;
};

// The default collection: last in, first out, so the warmest item is reused first. After warm-up
// adding and taking allocate nothing.
template <class T>
class ConcurrentBag final : public IPoolCollection<T> {
public:
    void Add(std::unique_ptr<T> item) override {
        std::lock_guard lock(_mutex);
        _items.push_back(std::move(item));
    }
    std::unique_ptr<T> TryTake() override {
        std::lock_guard lock(_mutex);
        if (_items.empty()) return nullptr;
        auto item = std::move(_items.back());
        _items.pop_back();
        return item;
    }
    size_t Count() const override {
        std::lock_guard lock(_mutex);
        return _items.size();
    }

private:
    mutable std::mutex _mutex;
    std::vector<std::unique_ptr<T>> _items;
};

template <class T>
class ConcurrentPool {
public:
    using Factory = std::function<std::unique_ptr<T>()>;

    explicit ConcurrentPool(int count)
        : ConcurrentPool(std::make_shared<ConcurrentBag<T>>(), count, DefaultFactory()) {}
    ConcurrentPool(int count, Factory factory)
        : ConcurrentPool(std::make_shared<ConcurrentBag<T>>(), count, std::move(factory)) {}
    ConcurrentPool(std::shared_ptr<IPoolCollection<T>> collection, int count)
        : ConcurrentPool(std::move(collection), count, DefaultFactory()) {}
    ConcurrentPool(std::shared_ptr<IPoolCollection<T>> collection, int count, Factory factory)
        : _collection(std::move(collection)), _factory(std::move(factory)) {
        if (count < 0) throw ArgumentOutOfRangeException("count");
        if (!_collection) throw ArgumentException("collection");
        if (!_factory) throw ArgumentException("factory");
        Initialize(count);
    }

    std::unique_ptr<T> Take() {
        if (auto item = _collection->TryTake()) return item;
        return _factory();
    }
    void Add(std::unique_ptr<T> item) {
        if (item) _collection->Add(std::move(item));
    }
    size_t IdleCount() const { return _collection->Count(); }

private:
    static Factory DefaultFactory() {
        if constexpr (std::is_default_constructible_v<T>) return [] { return std::make_unique<T>(); };
        else return nullptr;
    }
    void Initialize(int count) {
        for (int i = 0; i < count; ++i) _collection->Add(_factory());
    }

    std::shared_ptr<IPoolCollection<T>> _collection;
    Factory _factory;
};

}  // namespace Halyard::Core
