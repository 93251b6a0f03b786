#pragma once
// Byte size of a raw record as it travels on a media channel.
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Halyard::Core {

class MarshalHelper {
public:
    // Enumerations: their underlying integer; pairs and tuples: the plain sum of their members'
    // sizes (no padding; a pointer counts 8); any other record: its size.
    template <class T>
    static constexpr int SizeOf() {
        if constexpr (std::is_enum_v<T>) {
            return static_cast<int>(sizeof(std::underlying_type_t<T>));
        } else if constexpr (IsTupleLike<T>::value) {
            return SumOf(static_cast<T*>(nullptr));
        } else {
            return static_cast<int>(sizeof(T));
        }
    }

private:
    template <class T>
    struct IsTupleLike : std::false_type {};
    template <class A, class B>
    struct IsTupleLike<std::pair<A, B>> : std::true_type {};
    template <class... A>
    struct IsTupleLike<std::tuple<A...>> : std::true_type {};

    template <class A, class B>
    static constexpr int SumOf(std::pair<A, B>*) {
        return SizeOf<A>() + SizeOf<B>();
    }
    template <class... A>
    static constexpr int SumOf(std::tuple<A...>*) {
        return (0 + ... + SizeOf<A>());
    }
};

}  // namespace Halyard::Core
