#pragma once

namespace Halyard::Core {

class IntExtensions {
public:
    // Rounds up to a multiple of `multiple`, which must be a power of two.
    static constexpr int RoundToMultiple(int value, int multiple) {
        return static_cast<int>((static_cast<unsigned>(value) + static_cast<unsigned>(multiple) - 1u) &
                                ~(static_cast<unsigned>(multiple) - 1u));
    }
};

}  // namespace Halyard::Core
