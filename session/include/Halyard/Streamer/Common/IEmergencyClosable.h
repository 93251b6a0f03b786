#pragma once

namespace Halyard::Streamer::Common {

// The application delegate as the fatal-error path sees it.
class IEmergencyClosable {
public:
    virtual ~IEmergencyClosable() = default;
    // Closes the main window (and the windows that belong to it) when there is one; main thread.
    virtual void ForceClose() = 0;
};

}  // namespace Halyard::Streamer::Common
