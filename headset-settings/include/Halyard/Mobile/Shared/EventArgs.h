#pragma once

namespace Halyard::Mobile::Shared {

// Event data of the settings' change events; they carry nothing.
struct EventArgs {
    static const EventArgs& Empty() {
        static const EventArgs empty;
        return empty;
    }
};

}  // namespace Halyard::Mobile::Shared
