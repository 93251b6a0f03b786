/*
 * Supplies a shared handle that does nothing, for streams with nothing to undo, and a slot for a
 * handle that may arrive after its disposal was requested. A stream can end while it is still
 * being subscribed, before its handle exists; the slot remembers that.
 */
#pragma once
#include <memory>
#include <mutex>

#include <Halyard/Core/Disposable.h>

namespace Halyard::Core::Reactive::detail {

class NoopDisposable final : public IDisposable {
public:
    void Dispose() override {}
};

inline DisposablePtr EmptyDisposable() {
    static const DisposablePtr empty = std::make_shared<NoopDisposable>();
    return empty;
}

// Holds one disposable; once disposed, anything set later is disposed at once.
class DisposableSlot final : public IDisposable {
public:
    void Set(DisposablePtr disposable) {
        {
            std::lock_guard lock(_mutex);
            if (!_disposed) {
                // A handle already held is replaced without being disposed.
                _current = std::move(disposable);
                return;
            }
        }
        if (disposable) disposable->Dispose();
    }
    void Dispose() override {
        DisposablePtr current;
        {
            std::lock_guard lock(_mutex);
            if (_disposed) return;
            _disposed = true;
            current = std::move(_current);
        }
        // Outside the lock, so the handle's own code may call back into this slot.
        if (current) current->Dispose();
    }
    bool IsDisposed() const {
        std::lock_guard lock(_mutex);
        return _disposed;
    }

private:
    mutable std::mutex _mutex;
    DisposablePtr _current;
    bool _disposed = false;
};

}  // namespace Halyard::Core::Reactive::detail
