#pragma once

namespace Halyard::Streamer::Common::Helpers {

// Marks the local video library service so that AppServices can hold it.
class IVideoStreamer {
public:
    virtual ~IVideoStreamer() = default;
};

}  // namespace Halyard::Streamer::Common::Helpers
