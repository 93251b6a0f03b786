#pragma once
#include <Halyard/Kestrel/Slim/Size2.h>

namespace Halyard::Kestrel::Slim {

struct Size2Extensions {
    // Scales size down to fit inside max, keeping the aspect ratio; rounds halves to even.
    // A size that already fits is returned unchanged. Degenerate inputs (zero sizes that divide
    // 0 by 0) give 0 for that side instead of an undefined conversion.
    static Size2 Fit(Size2 size, Size2 max);
};

}  // namespace Halyard::Kestrel::Slim
