/*
 * Supplies the video library service for programs that include it; each call makes a new one.
 */
#include <Halyard/Mac/Streamer/VideoStreamer.h>

#include "PlatformServices.h"

namespace Halyard::Mac::Streamer {

std::shared_ptr<Halyard::Streamer::Common::Helpers::IVideoStreamer> PlatformServices::CreateVideoStreamer() {
    return std::make_shared<VideoStreamer>();
}

}  // namespace Halyard::Mac::Streamer
