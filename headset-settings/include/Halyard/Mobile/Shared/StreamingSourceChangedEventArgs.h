/*
 * Carries the source before and after a switch, as SharedStreamerSettings raises it with
 * StreamingSourceChanged.
 */
#pragma once
#include <Halyard/Networking/StreamingSource.h>

namespace Halyard::Mobile::Shared {

struct StreamingSourceChangedEventArgs {
    StreamingSourceChangedEventArgs(Networking::StreamingSource oldValue, Networking::StreamingSource newValue)
        : OldValue(oldValue), NewValue(newValue) {}
    Networking::StreamingSource OldValue;
    Networking::StreamingSource NewValue;
};

}  // namespace Halyard::Mobile::Shared
