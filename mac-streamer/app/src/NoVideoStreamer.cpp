#include "PlatformServices.h"

namespace Halyard::Mac::Streamer {

// Built when the video library service is not part of the program.
std::shared_ptr<Halyard::Streamer::Common::Helpers::IVideoStreamer> PlatformServices::CreateVideoStreamer() {
    return nullptr;
}

}  // namespace Halyard::Mac::Streamer
