#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Halyard::Core {

// Something that owns a resource and gives it back on Dispose(). Dispose is idempotent.
class IDisposable {
public:
    virtual ~IDisposable() = default;
    virtual void Dispose() = 0;
};

using DisposablePtr = std::shared_ptr<IDisposable>;

// Runs an action once, on the first Dispose().
class ActionDisposable final : public IDisposable {
public:
    explicit ActionDisposable(std::function<void()> action) : _action(std::move(action)) {}
    ~ActionDisposable() override = default;
    void Dispose() override;

private:
    std::mutex _mutex;
    std::function<void()> _action;
};

DisposablePtr MakeDisposable(std::function<void()> action);

// A run-time collection of disposables disposed together. Once disposed, anything added is
// disposed at once.
class CompositeDisposable final : public IDisposable {
public:
    CompositeDisposable() = default;
    ~CompositeDisposable() override;
    CompositeDisposable(const CompositeDisposable&) = delete;
    CompositeDisposable& operator=(const CompositeDisposable&) = delete;

    void Add(DisposablePtr disposable);
    // Removes and disposes the item; false when it was not present.
    bool Remove(const DisposablePtr& disposable);
    // Disposes every item and keeps accepting new ones.
    void Clear();
    void Dispose() override;
    bool IsDisposed() const;
    size_t Count() const;

private:
    mutable std::mutex _mutex;
    std::vector<DisposablePtr> _items;
    bool _disposed = false;
};

// Holds one disposable at a time; assigning a new one disposes the previous one.
class SerialDisposable final : public IDisposable {
public:
    SerialDisposable() = default;
    ~SerialDisposable() override;
    void Set(DisposablePtr disposable);
    DisposablePtr Get() const;
    void Dispose() override;
    bool IsDisposed() const;

private:
    mutable std::mutex _mutex;
    DisposablePtr _current;
    bool _disposed = false;
};

}  // namespace Halyard::Core
