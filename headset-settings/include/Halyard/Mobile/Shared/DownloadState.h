#pragma once
#include <cstdint>

namespace Halyard::Mobile::Shared {

// State of a file download to the headset as the headset shows it.
enum class DownloadState : std::int32_t {
    None = 0,
    Downloading = 1,
    Completed = 2,
    Failed = 3,
};

}  // namespace Halyard::Mobile::Shared
