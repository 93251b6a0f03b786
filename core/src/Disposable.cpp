/*
 * Wraps cleanup work in objects that can be grouped or swapped. Each type changes its state under
 * its mutex but runs the cleanup after unlocking, so a cleanup may call back into the same object
 * without deadlock. A second Dispose finds nothing to do, as the first took the work out.
 */
#include <Halyard/Core/Disposable.h>

#include <algorithm>

namespace Halyard::Core {

void ActionDisposable::Dispose() {
    std::function<void()> action;
    {
        std::lock_guard lock(_mutex);
        action = std::move(_action);
        // A moved-from std::function has no defined content, so it is emptied explicitly; that
        // makes the action run at most once.
        _action = nullptr;
    }
    if (action) action();
}

DisposablePtr MakeDisposable(std::function<void()> action) {
    return std::make_shared<ActionDisposable>(std::move(action));
}

CompositeDisposable::~CompositeDisposable() { Dispose(); }

void CompositeDisposable::Add(DisposablePtr disposable) {
    if (!disposable) return;
    {
        std::lock_guard lock(_mutex);
        if (!_disposed) {
            _items.push_back(std::move(disposable));
            return;
        }
    }
    // Already disposed: the newcomer is disposed at once instead of being stored where nothing
    // would clean it up.
    disposable->Dispose();
}

bool CompositeDisposable::Remove(const DisposablePtr& disposable) {
    {
        std::lock_guard lock(_mutex);
        auto it = std::find(_items.begin(), _items.end(), disposable);
        // Null ends here too, since Add never stores it.
        if (it == _items.end()) return false;
        _items.erase(it);
    }
    disposable->Dispose();
    return true;
}

// Unlike Dispose, this leaves the group open for new items.
void CompositeDisposable::Clear() {
    std::vector<DisposablePtr> items;
    {
        std::lock_guard lock(_mutex);
        items.swap(_items);
    }
    for (auto& item : items) item->Dispose();
}

void CompositeDisposable::Dispose() {
    std::vector<DisposablePtr> items;
    {
        std::lock_guard lock(_mutex);
        if (_disposed) return;
        _disposed = true;
        items.swap(_items);
    }
    for (auto& item : items) item->Dispose();
}

bool CompositeDisposable::IsDisposed() const {
    std::lock_guard lock(_mutex);
    return _disposed;
}

size_t CompositeDisposable::Count() const {
    std::lock_guard lock(_mutex);
    return _items.size();
}

SerialDisposable::~SerialDisposable() { Dispose(); }

void SerialDisposable::Set(DisposablePtr disposable) {
    DisposablePtr previous;
    bool disposeNew = false;
    {
        std::lock_guard lock(_mutex);
        if (_disposed) {
            // After Dispose nothing is stored any more; the new item is disposed below, outside
            // the lock.
            disposeNew = true;
        } else {
            previous = std::move(_current);
            _current = disposable;
        }
    }
    if (previous) previous->Dispose();
    if (disposeNew && disposable) disposable->Dispose();
}

DisposablePtr SerialDisposable::Get() const {
    std::lock_guard lock(_mutex);
    return _current;
}

void SerialDisposable::Dispose() {
    DisposablePtr current;
    {
        std::lock_guard lock(_mutex);
        if (_disposed) return;
        _disposed = true;
        current = std::move(_current);
    }
    if (current) current->Dispose();
}

bool SerialDisposable::IsDisposed() const {
    std::lock_guard lock(_mutex);
    return _disposed;
}

}  // namespace Halyard::Core
