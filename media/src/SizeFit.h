/*
 * Wraps the Size2 fitting so that callers pass a size and its limits as plain integers and get the
 * fitted width and height back.
 */
#pragma once
#include <cstdint>
#include <utility>

#include <Halyard/Kestrel/Slim/Size2Extensions.h>

namespace Halyard::FFmpeg::detail {

inline std::pair<int32_t, int32_t> FitSize(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight) {
    using Halyard::Kestrel::Slim::Size2;
    const Size2 fitted = Halyard::Kestrel::Slim::Size2Extensions::Fit(Size2(width, height), Size2(maxWidth, maxHeight));
    return {fitted.Width, fitted.Height};
}

}  // namespace Halyard::FFmpeg::detail
