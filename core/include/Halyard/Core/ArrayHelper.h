#pragma once
#include <algorithm>
#include <vector>

#include <Halyard/Core/Exceptions.h>

namespace Halyard::Core {

class ArrayHelper {
public:
    // True when `array` has at least `size` elements. Otherwise it is replaced by one of exactly
    // `size` elements holding the old ones at the same positions (no doubling), and false is
    // returned: the storage moved.
    template <class T>
    static bool EnsureCapacity(std::vector<T>& array, int size) {
        if (size <= 0 || array.size() >= static_cast<size_t>(size)) return true;
        std::vector<T> grown;
        grown.reserve(static_cast<size_t>(size));
        grown.assign(std::make_move_iterator(array.begin()), std::make_move_iterator(array.end()));
        grown.resize(static_cast<size_t>(size));
        array.swap(grown);
        return false;
    }
};

}  // namespace Halyard::Core
