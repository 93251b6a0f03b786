#pragma once
// Null-tolerant teardown helpers: each accepts an absent object and swallows any failure, so
// teardown code can call them on members that may be missing or already broken.
// (KillGracefully for processes lives with Process.)
#include <memory>

#include <Halyard/Core/CancellationToken.h>
#include <Halyard/Core/Disposable.h>
#include <Halyard/Core/Stream.h>

namespace Halyard::Core {

inline void CancelSafe(CancellationTokenSource* source) noexcept {
    if (!source) return;
    try {
        source->Cancel();
    } catch (...) {
        // Dropped by contract (see above).
    }
}
inline void CancelSafe(const std::shared_ptr<CancellationTokenSource>& source) noexcept { CancelSafe(source.get()); }
inline void CancelSafe(const std::unique_ptr<CancellationTokenSource>& source) noexcept { CancelSafe(source.get()); }

inline void DisposeSafe(IDisposable* disposable) noexcept {
    if (!disposable) return;
    try {
        disposable->Dispose();
    } catch (...) {
        // Dropped by contract (see above).
    }
}
template <class T>
void DisposeSafe(const std::shared_ptr<T>& disposable) noexcept {
    DisposeSafe(static_cast<IDisposable*>(disposable.get()));
}
template <class T>
void DisposeSafe(const std::unique_ptr<T>& disposable) noexcept {
    DisposeSafe(static_cast<IDisposable*>(disposable.get()));
}

inline void CloseSafe(Stream* stream) noexcept {
    if (!stream) return;
    try {
        stream->Close();
    } catch (...) {
        // Dropped by contract (see above).
    }
}
template <class T>
void CloseSafe(const std::shared_ptr<T>& stream) noexcept {
    CloseSafe(static_cast<Stream*>(stream.get()));
}
template <class T>
void CloseSafe(const std::unique_ptr<T>& stream) noexcept {
    CloseSafe(static_cast<Stream*>(stream.get()));
}

}  // namespace Halyard::Core
