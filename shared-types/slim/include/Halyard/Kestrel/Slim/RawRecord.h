#pragma once
// Raw records travel as their little-endian memory image; these helpers copy them to and from bytes.
#include <bit>
#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>

#include <Halyard/Core/Exceptions.h>

namespace Halyard::Kestrel::Slim {

static_assert(std::endian::native == std::endian::little, "raw records are copied as little-endian images");

template <class T>
T FromRawBytes(std::span<const std::byte> bytes) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (bytes.size() < sizeof(T)) throw Core::ArgumentException("buffer smaller than the record");
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

template <class T>
void ToRawBytes(const T& value, std::span<std::byte> bytes) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (bytes.size() < sizeof(T)) throw Core::ArgumentException("buffer smaller than the record");
    std::memcpy(bytes.data(), &value, sizeof(T));
}

}  // namespace Halyard::Kestrel::Slim
