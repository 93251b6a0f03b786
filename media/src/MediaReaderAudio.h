// What the media reader's parts share: the resampler's input description and the time base
// packets are rescaled to.
#pragma once

#include <Halyard/FFmpeg/MediaReader.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/rational.h>
}

namespace Halyard::FFmpeg {

namespace detail {
inline constexpr AVRational kMicroseconds{1, 1000000};
}  // namespace detail

struct MediaReader::ResamplerConfig {
    int Format = -1;
    int Rate = 0;
    AVChannelLayout Layout{};
    ~ResamplerConfig() { av_channel_layout_uninit(&Layout); }
};

}  // namespace Halyard::FFmpeg
