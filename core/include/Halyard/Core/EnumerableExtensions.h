#pragma once
#include <vector>

namespace Halyard::Core {

class EnumerableExtensions {
public:
    // A sequence holding exactly `item`.
    template <class T>
    static std::vector<T> Yield(T item) {
        std::vector<T> one;
        one.push_back(std::move(item));
        return one;
    }
};

}  // namespace Halyard::Core
