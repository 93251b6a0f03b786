#pragma once
// A byte block at a stable address that grows to exactly the size asked for and never shrinks.
// Its address stays valid until the next EnsureCapacity that grows it, or Dispose. Move-only:
// one owner at a time, no synchronisation.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include <Halyard/Core/Exceptions.h>

namespace Halyard::Core {

class PinnedBuffer {
public:
    PinnedBuffer() = default;
    PinnedBuffer(PinnedBuffer&&) noexcept = default;
    PinnedBuffer& operator=(PinnedBuffer&&) noexcept = default;
    PinnedBuffer(const PinnedBuffer&) = delete;
    PinnedBuffer& operator=(const PinnedBuffer&) = delete;

    // True (nothing changes) when the block exists and holds at least `size` bytes. Otherwise a
    // new zeroed block of exactly `size` bytes takes over the old content and false is returned:
    // the address changed.
    bool EnsureCapacity(int size) {
        if (_data && size <= _size) return true;
        if (size < 0) throw ArgumentOutOfRangeException("size");
        auto grown = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
        if (_data && _size > 0) std::memcpy(grown.get(), _data.get(), static_cast<size_t>(_size));
        _data = std::move(grown);
        _size = size;
        return false;
    }

    void Dispose() {
        _data.reset();
        _size = 0;
    }

    uint8_t& operator[](int index) {
        CheckIndex(index);
        return _data[static_cast<size_t>(index)];
    }
    uint8_t operator[](int index) const {
        CheckIndex(index);
        return _data[static_cast<size_t>(index)];
    }

    bool HasData() const { return static_cast<bool>(_data); }
    // Null when there is no block.
    uint8_t* DataPtr() const { return _data.get(); }
    int Size() const { return _size; }
    std::span<uint8_t> Span() const { return {_data.get(), static_cast<size_t>(_size)}; }
    operator uint8_t*() const { return _data.get(); }
    operator std::span<uint8_t>() const { return Span(); }

private:
    void CheckIndex(int index) const {
        if (!_data || index < 0 || index >= _size) throw ArgumentOutOfRangeException("index");
    }
    std::unique_ptr<uint8_t[]> _data;
    int _size = 0;
};

}  // namespace Halyard::Core
