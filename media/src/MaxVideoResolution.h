/*
 * Looks up the largest video size for a headset type and frame rate, handing the table's int
 * results on as int32_t.
 */
#pragma once
#include <cstdint>

#include <Halyard/Mobile/Shared/HmdResolutionTypeExtensions.h>

namespace Halyard::FFmpeg::detail {

inline void MaxVideoResolution(int32_t hmdType, int32_t frameRate, int32_t& width, int32_t& height) {
    int w = 0, h = 0;
    Halyard::Mobile::Shared::HmdResolutionTypeExtensions::GetMaxVideoResolution(hmdType, frameRate, w, h);
    width = w;
    height = h;
}

}  // namespace Halyard::FFmpeg::detail
